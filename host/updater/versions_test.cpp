/*
 * Table-driven checks of version parsing, ordering, the newer-than test and blank-text trimming.
 * Each table row holds the input texts and the expected answer, and a failing row prints its
 * texts. The ordering table is run in both directions, so every row also checks its mirror image.
 */
#include "host/updater/versions.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ParseVersion, ReadsTheThreeNumbersAndThePreRelease) {
    struct Case {
        const char* text;
        std::optional<ParsedVersion> expected;
    };
    // The rows follow the order of the cuts. "1.2.3 +build" fails since trimming comes before the
    // plus cut, which leaves "1.2.3 " with a space in its last piece. "1.-2.3" fails since the
    // dash cut leaves "1.", which has no second dot. The two 20-digit rows sit on either side of
    // the largest 64-bit value.
    const Case cases[] = {
        {"1.2.3", ParsedVersion{1, 2, 3, std::nullopt}},
        {"  1.2.3\t\n", ParsedVersion{1, 2, 3, std::nullopt}},
        {"\u00a01.2.3\u3000", ParsedVersion{1, 2, 3, std::nullopt}},
        {"01.002.0003", ParsedVersion{1, 2, 3, std::nullopt}},
        {"1.2.3-beta.1+build.7", ParsedVersion{1, 2, 3, "beta.1"}},
        {"1.2.3-", ParsedVersion{1, 2, 3, ""}},
        {"1.2.3-rc-1", ParsedVersion{1, 2, 3, "rc-1"}},
        {"1.2.3+build-5", ParsedVersion{1, 2, 3, std::nullopt}},
        {"18446744073709551615.0.0", ParsedVersion{18446744073709551615ull, 0, 0, std::nullopt}},
        {"18446744073709551616.0.0", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"1.+2.3", std::nullopt},
        {"1.-2.3", std::nullopt},
        {"1.2.3 +build", std::nullopt},
        {"1.2. 3", std::nullopt},
        {"1.2.x", std::nullopt},
        {"", std::nullopt},
        {"\xff.1.1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

TEST(CompareVersions, OrdersNumbersThenPreReleasesThenFallsBackToBytes) {
    using std::strong_ordering;
    struct Case {
        const char* a;
        const char* b;
        strong_ordering expected;
    };
    // Where both texts parse, the number rows would come out wrong as bytes: "1.10.0" sorts before
    // "1.9.0" byte-wise. An empty pre-release still counts as one, so "1.2.3-" is below "1.2.3"
    // and also below "1.2.3-a".
    const Case cases[] = {
        {"1.10.0", "1.9.0", strong_ordering::greater},
        {"2.0.0", "1.99.99", strong_ordering::greater},
        {"1.2.10", "1.2.9", strong_ordering::greater},
        {"1.2.3+5", "1.2.3+9", strong_ordering::equal},
        {" 1.2.3 ", "1.2.3", strong_ordering::equal},
        {"01.2.3", "1.2.3", strong_ordering::equal},
        {"1.2.3-beta", "1.2.3", strong_ordering::less},
        {"1.2.3-alpha", "1.2.3-beta", strong_ordering::less},
        {"1.2.3-beta.10", "1.2.3-beta.9", strong_ordering::less},
        {"1.2.3-", "1.2.3", strong_ordering::less},
        {"1.2.3-", "1.2.3-a", strong_ordering::less},
        {"1.2.4-alpha", "1.2.3", strong_ordering::greater},
        // Not versions: byte order of the texts as given.
        {"v1.2.3", "1.2.0", strong_ordering::greater},
        {"v1.2.3", "9.0.0", strong_ordering::greater},
        {"1.2", "1.2.0", strong_ordering::less},
        {"1.2.3.4", "1.2.3", strong_ordering::greater},
        {" 1.2", "1.2", strong_ordering::less},
        {"abc", "abc", strong_ordering::equal},
        {"\xc3\xa9", "z", strong_ordering::greater},  // unsigned bytes
        {"1.5.7", "1.5.7", strong_ordering::equal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Comparing 0 with an ordering flips it, so greater becomes less and equal stays equal.
        EXPECT_EQ(compare_versions(c.b, c.a), 0 <=> c.expected) << c.b << " vs " << c.a;
    }
}

TEST(IsNewerVersion, OnlyReadableVersionsCanBeNewer) {
    struct Case {
        const char* candidate;
        const char* running;
        bool newer;
    };
    // Equal versions are not newer, and build metadata does not change that. A pre-release of a
    // higher version is newer, yet "1.5.7-rc1" stays below the finished "1.5.7".
    const Case cases[] = {
        {"1.6.0", "1.5.7", true},
        {"1.10.0", "1.9.9", true},
        {"1.6.0-beta", "1.5.7", true},
        {"1.5.7", "1.5.7", false},
        {"1.5.7+build2", "1.5.7", false},
        {"1.5.6", "1.5.7", false},
        {"1.5.7-rc1", "1.5.7", false},
        // Byte order would call these newer; an unreadable version never is.
        {"v0.0.1", "1.5.7", false},
        {"9", "1.5.7", false},
        {"1.6", "1.5.7", false},
        {"1.6.0.1", "1.5.7", false},
        {"\xc3\xa9", "1.5.7", false},
        {"1.6.0", "dev", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer) << c.candidate << " over " << c.running;
}

// Blank includes Unicode spaces such as U+2003, so that text ends up absent rather than empty.
// Spaces inside a text are kept.
TEST(TrimmedNonEmpty, TrimsAndDropsBlankTexts) {
    EXPECT_EQ(trimmed_non_empty(std::nullopt), std::nullopt);
    EXPECT_EQ(trimmed_non_empty(""), std::nullopt);
    EXPECT_EQ(trimmed_non_empty(" \t\n\u2003"), std::nullopt);
    EXPECT_EQ(trimmed_non_empty("  https://x/a b  "), "https://x/a b");
    EXPECT_EQ(trimmed_non_empty("abc"), "abc");
}

}  // namespace
}  // namespace qv
