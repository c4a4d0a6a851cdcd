#include "lib/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillgate::utf8 {
namespace {

struct FirstSequenceCase {
    std::string bytes;
    bool valid;
    std::size_t length;
    bool truncated;
    char32_t code_point;  // 0 when not valid
};

// Each boundary of RFC 3629's table: the first and last lead bytes, the narrowed second-byte
// ranges after E0, ED, F0 and F4, and where an ill-formed sequence ends.
TEST(Utf8, DecodesTheFirstSequence) {
    const FirstSequenceCase cases[] = {
        {"A", true, 1, false, U'A'},
        {std::string("\0", 1), true, 1, false, 0},
        {"\x7F", true, 1, false, 0x7F},
        {"\xC2\x80", true, 2, false, 0x80},
        {"\xDF\xBF", true, 2, false, 0x7FF},
        {"\xE0\xA0\x80", true, 3, false, 0x800},
        {"\xED\x9F\xBF", true, 3, false, 0xD7FF},
        {"\xEE\x80\x80", true, 3, false, 0xE000},
        {"\xEF\xBF\xBF", true, 3, false, 0xFFFF},
        {"\xF0\x90\x80\x80", true, 4, false, 0x10000},
        {"\xF4\x8F\xBF\xBF", true, 4, false, 0x10FFFF},
        {"\x80", false, 1, false, 0},          // continuation byte
        {"\xC0\x80", false, 1, false, 0},      // overlong lead
        {"\xC1\xBF", false, 1, false, 0},
        {"\xF5\x80\x80\x80", false, 1, false, 0},
        {"\xFF", false, 1, false, 0},
        {"\xE0\x9F\xBF", false, 1, false, 0},  // overlong three-byte form
        {"\xED\xA0\x80", false, 1, false, 0},  // surrogate
        {"\xF0\x8F\xBF\xBF", false, 1, false, 0},
        {"\xF4\x90\x80\x80", false, 1, false, 0},  // above U+10FFFF
        {"\xC2\x41", false, 1, false, 0},
        {"\xE2\x82\x41", false, 2, false, 0},
        {"\xF0\x9F\x98\x41", false, 3, false, 0},
        {"\xC2", false, 1, true, 0},
        {"\xE2\x82", false, 2, true, 0},
        {"\xF0\x9F\x98", false, 3, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const Sequence sequence = decode_first(c.bytes);
        EXPECT_EQ(sequence.valid, c.valid);
        EXPECT_EQ(sequence.length, c.length);
        EXPECT_EQ(sequence.truncated, c.truncated);
        EXPECT_EQ(sequence.code_point, c.code_point);
    }
}

TEST(Utf8, ChecksWholeTexts) {
    EXPECT_TRUE(is_utf8(""));
    EXPECT_TRUE(is_utf8("plain ASCII"));
    EXPECT_TRUE(is_utf8("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_utf8("caf\xC3"));            // ends inside a sequence
    EXPECT_FALSE(is_utf8("ok\xFFok"));
    EXPECT_FALSE(is_utf8("\xE2\x82\xAC\xED\xBF\xBF"));  // a surrogate after a valid character
}

TEST(Utf8, ReplacesEachIllFormedSequenceOnce) {
    EXPECT_EQ(replace_invalid("abc"), "abc");
    EXPECT_EQ(replace_invalid("a\xFF"
                              "b"),
              "a\xEF\xBF\xBD"
              "b");
    // E2 82 is one truncated sequence, then 41 resumes.
    EXPECT_EQ(replace_invalid("\xE2\x82"
                              "A"),
              "\xEF\xBF\xBD"
              "A");
    EXPECT_EQ(replace_invalid("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(replace_invalid("\xE2\x82\xAC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace quillgate::utf8
