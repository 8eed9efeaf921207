#include "host/shell/support_sanitize.h"

#include <gtest/gtest.h>

#include "host/core/utf8.h"

namespace qv {
namespace {

using nlohmann::json;

TEST(SanitizeSupportEvent, KeepsASafeDottedName) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {" Model Download ", "_model_download_"},
        {"model.download_started", "model.download_started"},
        {"App.Start-Up\t2", "app.start-up_2"},
        {"!!!", "app.unknown"},
        {"", "app.unknown"},
        {"\xC3\xA9\xE2\x82\xAC", "app.unknown"},
        {"caf\xC3\xA9\xE2\x80\x83ok", "caf_ok"},  // em space is white space
        {"a\xFF" "b", "ab"},
        {std::string(200, 'x'), std::string(120, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_support_event(c.in), c.out) << c.in;
}

TEST(SanitizeSupportCode, KeepsUpperCaseAreaCodes) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"mdl 001.", "MDL001"},
        {"TRX_002", "TRX_002"},
        {"auth-1", "AUTH-1"},
        {"!!", std::nullopt},
        {"", std::nullopt},
        {std::string(50, 'a'), std::string(40, 'A')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_support_code(c.in), c.out) << c.in;
}

TEST(SanitizeSupportMessage, DropsTraceLinesAndHidesPathsScriptsAndQueries) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"   \n\t ", "No additional details provided."},
        {"", "No additional details provided."},
        {"Traceback (most recent call last):\n  File \"main.py\", line 3\n  at foo()\n",
         "An unexpected error occurred."},
        {"Traceback (most recent call last):\r\n  File \"C:\\app\\main.py\", line 3\r\nValueError: bad model",
         "ValueError: bad model"},
        {"thread 'main' panicked\nthread main panic at src/x.rs\nstack backtrace:\nfirst\n\n  second  ",
         "thread 'main' panicked | first | second"},
        {"one\rtwo", "one two"},
        {"Could not open (C:\\Users\\ana\\Music\\a.mp3), retrying", "Could not open [redacted-path] retrying"},
        {"Missing /home/ana/x.wav, and ./rel/y and ../up and ~/Music/z.mp3",
         "Missing [redacted-path] and [redacted-path] and [redacted-path] and [redacted-path]"},
        {"see file=/srv/users/ana now", "see [redacted-path] now"},
        {"Fetched https://example.com/home/a from http://host/users/b", "Fetched https://example.com/home/a from "
                                                                        "http://host/users/b"},
        {"Error in transcribe.py: boom; worker.py:12 and https://x.org/main.py",
         "Error in [redacted-file] boom; [redacted-file] and [redacted-file]"},
        {"Opened https://cdn.example.com/file.bin?X-Signature=abc&exp=1 ok",
         "Opened https://cdn.example.com/file.bin?[redacted] ok"},
        {"callback (brevin://auth-callback#access_token=eyJ&refresh_token=r1).",
         "callback (brevin://auth-callback#[redacted])."},
        {"Plain question? Yes.", "Plain question? Yes."},
        {"Sign-in failed for ana.m+work@mail.example.org (retry) or <bo@x.io>.",
         "Sign-in failed for [redacted-email] (retry) or <[redacted-email]>."},
        {"@channel bob@localhost a@b.c x@y.museum", "@channel bob@localhost a@b.c [redacted-email]"},
        {"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl, and eyJhbGciOiJub25lIn0.eyJhIjoxfQ. end",
         "token [redacted-token], and [redacted-token] end"},
        {"not eyJ.alone nor keyJx.y.z", "not eyJ.alone nor keyJx.y.z"},
        {"Authorization: Bearer abc.def-123 was refused; bearer: xyz", "Authorization: Bearer [redacted] was refused; "
                                                                       "bearer: [redacted]"},
        {"header auth=Bearer t0k3n sent; unbearer x", "header auth=Bearer [redacted] sent; unbearer x"},
        {"Could not read file:///home/ana/a.wav or url=\"file:/tmp/x\" or FILE:C:\\m.wav; profile: ok",
         "Could not read [redacted-path] or [redacted-path] or [redacted-path] profile: ok"},
        {"MiXeD Case   spacing\tkept", "MiXeD Case spacing kept"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_support_message(c.in), c.out) << c.in;
}

TEST(SanitizeSupportMessage, BoundsTheSizeWithoutBreakingCharacters) {
    EXPECT_EQ(sanitize_support_message(std::string(600, 'a')), std::string(497, 'a') + "...");
    EXPECT_EQ(sanitize_support_message(std::string(500, 'a')), std::string(500, 'a'));
    EXPECT_EQ(sanitize_support_message(std::string(501, 'a')), std::string(497, 'a') + "...");

    // Byte 497 falls inside a two-byte character: the cut moves before it.
    std::string wide(496, 'a');
    for (int i = 0; i < 10; ++i)
        wide += "\xC3\xA9";
    auto cut = sanitize_support_message(wide);
    EXPECT_EQ(cut, std::string(496, 'a') + "...");
    EXPECT_TRUE(is_valid_utf8(cut));

    auto lossy = sanitize_support_message("bad \xFF byte");
    EXPECT_TRUE(is_valid_utf8(lossy));
    EXPECT_EQ(lossy, "bad \xEF\xBF\xBD byte");
}

TEST(SanitizeSupportContext, MasksSensitiveKeysIgnoringCaseAndSeparators) {
    struct Case {
        std::string key;
        bool sensitive;
    } cases[] = {
        {"token", true},       {"HF_TOKEN", true},      {"tokens_used", true},  {"accessToken", true},
        {"refresh-token", true}, {"userEmail", true},   {"userId", true},       {"user_id", true},
        {"Session-ID", true},  {"deviceId", true},      {"api_key", true},      {"ApiKey", true},
        {"Authorization", true}, {"set_cookie", true},  {"clientSecret", true}, {"password_hint", true},
        {"model", false},      {"user", false},         {"device", false},      {"session", false},
        {"duration_ms", false}, {"e_mail", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_sensitive_context_key(c.key), c.sensitive) << c.key;

    auto cleaned = sanitize_support_context(json::parse(
        R"({"accessToken":{"nested":1},"userId":null,"model":"base","count":3,"ok":true,"ratio":0.5})"));
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->dump(),
              R"({"accessToken":"[redacted]","count":3,"model":"base","ok":true,"ratio":0.5,"userId":"[redacted]"})");
}

TEST(SanitizeSupportContext, BoundsSizeAndDepth) {
    auto numbers = [](int n) {
        json array = json::array();
        for (int i = 0; i < n; ++i)
            array.push_back(i);
        return array;
    };
    auto keys = [](int n) {
        json object = json::object();
        for (int i = 0; i < n; ++i)
            object["k" + std::to_string(100 + i)] = i;
        return object;
    };
    auto nest = [](int objects) {
        json value = "leaf";
        for (int i = 0; i < objects; ++i)
            value = json{{"n", value}};
        return value;
    };

    auto twenty_five = sanitize_support_context(numbers(25)).value();
    ASSERT_EQ(twenty_five.size(), 21u);
    EXPECT_EQ(twenty_five[19], 19);
    EXPECT_EQ(twenty_five[20], "[truncated-items]");
    EXPECT_EQ(sanitize_support_context(numbers(20)).value(), numbers(20));

    auto thirty_five = sanitize_support_context(keys(35)).value();
    EXPECT_EQ(thirty_five.size(), 31u);
    EXPECT_EQ(thirty_five["_truncated"], "true");
    EXPECT_TRUE(thirty_five.contains("k129"));
    EXPECT_FALSE(thirty_five.contains("k130"));
    EXPECT_EQ(sanitize_support_context(keys(30)).value(), keys(30));

    // Nulls inside an array vanish and do not count toward the kept items;
    // they do count toward the twenty looked at.
    json mixed = json::array({nullptr, 1, nullptr, 2});
    EXPECT_EQ(sanitize_support_context(mixed).value(), json::array({1, 2}));

    // The value five levels below the context survives; six levels down is
    // replaced.
    EXPECT_EQ(sanitize_support_context(nest(5)).value(), nest(5));
    auto seven = sanitize_support_context(nest(7)).value();
    EXPECT_EQ(seven["n"]["n"]["n"]["n"]["n"]["n"], "[truncated-depth]");

    EXPECT_EQ(sanitize_support_context(json(nullptr)), std::nullopt);
    EXPECT_EQ(sanitize_support_context(json::parse(R"({"a":null,"b":[],"c":{},"d":[null,{}]})")), std::nullopt);
    EXPECT_EQ(sanitize_support_context(json("")).value(), "No additional details provided.");
    EXPECT_EQ(sanitize_support_context(json::parse(R"({"path":"/home/ana/a.wav"})")).value().dump(),
              R"({"path":"[redacted-path]"})");
}

}  // namespace
}  // namespace qv
