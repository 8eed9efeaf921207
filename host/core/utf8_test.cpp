/*
 * Checks the text helpers with inputs written partly as raw bytes, so that ill-formed sequences
 * can be expressed.
 */
#include "host/core/utf8.h"

#include <gtest/gtest.h>

namespace qv {

TEST(Utf8, LossyDecodeReplacesInvalidSequences) {
    struct Case {
        std::string in, out;
    };
    // E2 82 opens a three-byte sequence and is replaced as a unit; C0 cannot start a valid one and
    // AF is a lone continuation byte, hence two marks.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFF!", "bad\xEF\xBF\xBD!"},
        {"cut\xE2\x82", "cut\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out);
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
    }
    EXPECT_FALSE(is_valid_utf8("\xFF"));
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_unicode_whitespace(" \t Store \n"), "Store");
    EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, NBSP
    EXPECT_EQ(trim_unicode_whitespace("st ore"), "st ore");
    EXPECT_EQ(trim_unicode_whitespace("   "), "");
    // C3 89 is an upper-case letter outside ASCII and must stay as it is.
    EXPECT_EQ(ascii_lower("StORE \xC3\x89"), "store \xC3\x89");
}

}  // namespace qv
