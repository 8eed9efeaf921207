/*
 * Runs a table of environment settings through app_data_dir() and compares each resulting path, as
 * text, with the expected one.
 */
#include "host/shell/app_paths.h"

#include <gtest/gtest.h>

#include "host/shell/testing.h"

namespace qv {
namespace {

TEST(AppDataDir, FollowsTheFolderRule) {
    struct Case {
        // nullopt means the variable is unset and "" that it is set but empty; both must fall
        // through to the next choice.
        std::optional<std::string> app_data_dir, xdg_data_home, home;
        std::string expected;
    } cases[] = {
        {"/srv/qv data", "/xdg", "/home/ana", "/srv/qv data"},
        {"relative/used-unchanged", "/xdg", "/home/ana", "relative/used-unchanged"},
        {std::nullopt, "/xdg", "/home/ana", "/xdg/Brevin"},
        {"", "/xdg", "/home/ana", "/xdg/Brevin"},
        {std::string("/bad\xFF"), "/xdg", "/home/ana", "/xdg/Brevin"},
        {std::nullopt, "relative-xdg", "/home/ana", "/home/ana/.local/share/Brevin"},
        {std::nullopt, "", "/home/ana", "/home/ana/.local/share/Brevin"},
        {std::nullopt, std::nullopt, "/home/ana", "/home/ana/.local/share/Brevin"},
        {std::nullopt, std::nullopt, std::nullopt, "./.brevin"},
        {std::nullopt, std::nullopt, "", "./.brevin"},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv env;
        // All three variables are given for every row, so a value from the machine running the
        // test cannot decide the result.
        env.set("APP_DATA_DIR", c.app_data_dir);
        env.set("XDG_DATA_HOME", c.xdg_data_home);
        env.set("HOME", c.home);
        EXPECT_EQ(app_data_dir().string(), c.expected) << c.app_data_dir.value_or("(unset)");
    }
}

}  // namespace
}  // namespace qv
