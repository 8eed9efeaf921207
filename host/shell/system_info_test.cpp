#include "host/shell/system_info.h"

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qv {

TEST(SystemInfo, DistributionMode) {
    struct Case {
        const char* value;  // null = unset
        const char* mode;
    };
    const Case cases[] = {
        {nullptr, "direct"}, {" Store\t", "store"}, {"STORE", "store"},  {"stores", "direct"},
        {"st ore", "direct"}, {"", "direct"},       {"direct", "direct"}, {"\xFF", "direct"},
    };
    for (const auto& c : cases) {
        if (c.value)
            setenv("APP_DISTRIBUTION", c.value, 1);
        else
            unsetenv("APP_DISTRIBUTION");
        EXPECT_EQ(get_distribution_mode(), c.mode) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(is_store_distribution(), std::string(c.mode) == "store");
    }
    unsetenv("APP_DISTRIBUTION");
}

TEST(SystemInfo, LocaleFromEnvironment) {
    struct Case {
        const char *language, *lc_all, *lc_messages, *lang;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de-DE"},
        {"de_DE:en_US", nullptr, nullptr, "en_US.UTF-8", "de-DE"},
        {nullptr, "fr_FR.UTF-8", "it_IT.UTF-8", "de_DE.UTF-8", "fr-FR"},
        {nullptr, nullptr, "nl_NL@euro", "de_DE.UTF-8", "nl-NL"},
        {nullptr, "C", nullptr, "es_ES.UTF-8", "es-ES"},
        {nullptr, nullptr, nullptr, "POSIX", "en-US"},
        {nullptr, nullptr, nullptr, nullptr, "en-US"},
        {"", "", "", "", "en-US"},
        {":it", nullptr, nullptr, nullptr, "it"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(locale_from_environment(c.language, c.lc_all, c.lc_messages, c.lang), c.expected);
}

TEST(SystemInfo, MillisTextIsStrictlyIncreasingAcrossThreads) {
    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread> threads;
    for (auto& list : seen)
        threads.emplace_back([&list] {
            for (int i = 0; i < 2000; ++i)
                list.push_back(unix_millis_text());
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> unique;
    for (const auto& list : seen) {
        for (size_t i = 1; i < list.size(); ++i)
            EXPECT_LT(std::stoll(list[i - 1]), std::stoll(list[i]));
        unique.insert(list.begin(), list.end());
    }
    EXPECT_EQ(unique.size(), 8000u);
    EXPECT_EQ(seen[0][0].size(), 13u);
}

TEST(SystemInfo, OsInfoKeysInRecordOrder) { EXPECT_EQ(get_os_info().dump(), R"({"name":"linux","version":"x86_64"})"); }

}  // namespace qv
