/*
 * Checks the built configuration and the two rules that judge what a page asks for: which plugin
 * commands may run and which addresses may be opened outside. The context tests build their own
 * AppContext, so they share no state, and the rule tests are tables that set accepted inputs
 * beside near misses. The last test covers picking a deep link out of the program's arguments.
 */
#include "host/ui/app_context.h"

#include <gtest/gtest.h>

#include "host/ui/deep_link.h"

namespace qv {

TEST(AppContext, MainWindowAndIdentity) {
    auto context = build_app_context();
    ASSERT_TRUE(context.ok());
    EXPECT_EQ(context->main_window.label, "main");
    EXPECT_EQ(context->main_window.width, 1200);
    EXPECT_EQ(context->main_window.height, 800);
    EXPECT_EQ(context->main_window.min_width, 900);
    EXPECT_EQ(context->main_window.min_height, 600);
    EXPECT_FALSE(context->main_window.visible);
    EXPECT_EQ(context->identifier, "com.quorvane.transcription");
    // Counts the distinct names in the grant table, so adding or dropping a command there changes
    // this number. It includes 14 names that check_plugin_command refuses anyway (10 under fs, 4
    // under shell), which leaves 96 that can come out as Allowed.
    EXPECT_EQ(context->granted_plugin_commands.size(), 110u);
}

TEST(AppContext, WindowIconIsTheLogoMarkAt64Pixels) {
    auto context = build_app_context();
    ASSERT_TRUE(context.ok());
    const auto& icon = context->window_icon;
    ASSERT_EQ(icon.size(), 64u * 64u * 4u);
    // Rows follow one another without padding: pixel (34, 32) starts at byte (32 * 64 + 34) * 4 =
    // 8328, and its alpha is at offset 3.
    auto pixel = [&](int x, int y) { return icon.subspan((y * 64 + x) * 4, 4); };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "the rounded corner is transparent";
    auto centre = pixel(34, 32);
    EXPECT_EQ(centre[3], 255);
    EXPECT_GT(centre[0] + centre[1] + centre[2], 3 * 240) << "the middle bar is white";
    auto background = pixel(32, 4);
    EXPECT_EQ(background[3], 255);
    EXPECT_GT(background[2], background[0]) << "the square is blue";
}

TEST(AppContext, PluginPermissionRule) {
    auto context = *build_app_context();
    struct Case {
        const char* command;
        const char* window;
        bool own_origin;
        PluginCheck expected;
    };
    // The rule tests the page first, then the grant, then the refusals. read_file is granted and
    // still refused, while the trailing space in the last row shows that names must match exactly.
    const Case cases[] = {
        {"plugin:dialog|open", "main", true, PluginCheck::Allowed},
        {"plugin:event|listen", "main", true, PluginCheck::Allowed},
        {"plugin:clipboard-manager|write_text", "main", true, PluginCheck::Allowed},
        {"plugin:dialog|confirm", "main", true, PluginCheck::NotGranted},
        {"plugin:shell|execute", "main", true, PluginCheck::AlwaysRefused},
        {"plugin:shell|spawn", "main", true, PluginCheck::AlwaysRefused},
        {"plugin:fs|read_file", "main", true, PluginCheck::AlwaysRefused},
        {"plugin:dialog|open", "other", true, PluginCheck::NotOurPage},
        {"plugin:dialog|open", "main", false, PluginCheck::NotOurPage},
        {"plugin:dialog|open ", "main", true, PluginCheck::NotGranted},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_plugin_command(context, c.command, c.window, c.own_origin), c.expected) << c.command;
}

TEST(AppContext, ShellOpenAddressRule) {
    for (auto ok : {"https://example.com/a", "http://x.y", "mailto:someone@example.com", "tel:12345",
                    "appstream:com.quorvane.transcription"})
        EXPECT_TRUE(shell_open_allowed(ok)) << ok;
    // A single character after the scheme is too short: a word character must come first, then one
    // that is not a line break. The appstream address is compared whole, so a suffix or added
    // slashes fail.
    for (auto bad : {"file:///etc/passwd", "javascript:alert(1)", "https://", "ftp://host", "/usr/bin/xterm",
                     "quorvane://x", "mailto:", "https://a", "https://a\nb", "tel:1\r", "https://-x",
                     "appstream:org.example.other", "appstream:com.quorvane.transcription.x",
                     "appstream://com.quorvane.transcription"})
        EXPECT_FALSE(shell_open_allowed(bad)) << bad;
    // A page may send an address of any length; the check stays cheap.
    EXPECT_TRUE(shell_open_allowed("https://example.com/" + std::string(1 << 20, 'a')));
}

TEST(DeepLink, OnlyOneUrlOfOurSchemes) {
    std::vector<std::string> schemes{"brevin", "quorvane"};
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> url;
    };
    // Two matching links give no result rather than the first one, and a query or fragment stays
    // part of the URL.
    const Case cases[] = {
        {{"/app", "quorvane://auth-callback?code=1"}, "quorvane://auth-callback?code=1"},
        {{"/app", "brevin://auth-callback#access_token=x"}, "brevin://auth-callback#access_token=x"},
        {{"/app"}, std::nullopt},
        {{"/app", "quorvane://a", "quorvane://b"}, std::nullopt},
        {{"/app", "https://example.com"}, std::nullopt},
        {{"/app", "not a url"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deep_link_from_args(c.args, schemes), c.url) << (c.args.size() > 1 ? c.args[1] : "");
}

}  // namespace qv
