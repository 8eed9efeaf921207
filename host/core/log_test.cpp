/*
 * Drives the facade through no sink, a recording sink and no sink again, and checks that just the
 * two messages sent in between arrive, with numeric level and target.
 */
#include "host/core/log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv {

TEST(Log, NothingIsFormattedWithoutASinkAndEverythingReachesOne) {
    std::vector<std::string> seen;
    // Removes a sink that QV_LOG=1 may have installed, so the first check holds in either
    // environment.
    log::set_sink({});
    EXPECT_FALSE(log::enabled());
    log::info("dropped {}", 1);
    log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
        seen.push_back(std::to_string(static_cast<int>(level)) + " " + std::string(target) + " " + std::string(message));
    });
    log::warn("Support logger write failed: {}", "disk full");
    log::error("x");
    log::set_sink({});
    log::info("dropped again");
    EXPECT_EQ(seen, (std::vector<std::string>{"2 app_lib Support logger write failed: disk full", "3 app_lib x"}));
}

}  // namespace qv
