#include "lib/utf8.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace quillgate::utf8 {
namespace {

std::optional<FirstError> check(std::string_view s) { return first_error(s); }

TEST(Utf8FirstError, AcceptsWellFormedText) {
    const std::string_view cases[] = {
        "",
        "plain ASCII\n",
        std::string_view("\0\x7F", 2),
        "\xC2\x80\xDF\xBF",          // U+0080, U+07FF
        "\xE0\xA0\x80\xEF\xBF\xBF",  // U+0800, U+FFFF
        "\xED\x9F\xBF\xEE\x80\x80",  // U+D7FF, U+E000: either side of the surrogates
        "\xF0\x90\x80\x80",          // U+10000
        "\xF4\x8F\xBF\xBF",          // U+10FFFF
        "\xE2\x82\xAC and \xF0\x9F\x98\x80",
    };
    for (const std::string_view s : cases) EXPECT_EQ(check(s), std::nullopt) << s;
}

TEST(Utf8FirstError, ReportsTheFirstIllFormedSequenceAndItsLength) {
    struct Case {
        std::string_view bytes;
        FirstError error;
    };
    constexpr auto incomplete = std::nullopt;
    const Case cases[] = {
        // Bytes that start no sequence.
        {"\x80", {0, 1}},
        {"\xBF", {0, 1}},
        {"\xC0\x80", {0, 1}},  // overlong
        {"\xC1\xBF", {0, 1}},  // overlong
        {"\xF5\x80\x80\x80", {0, 1}},
        {"\xFF", {0, 1}},
        // Second byte out of range for its lead.
        {"\xC2\x41", {0, 1}},
        {"\xC2\xC0", {0, 1}},
        {"\xE0\x9F\xBF", {0, 1}},      // overlong
        {"\xED\xA0\x80", {0, 1}},      // surrogate U+D800
        {"\xED\xBF\xBF", {0, 1}},      // surrogate U+DFFF
        {"\xF0\x8F\xBF\xBF", {0, 1}},  // overlong
        {"\xF4\x90\x80\x80", {0, 1}},  // above U+10FFFF
        {"\xE0\x80", {0, 1}},          // out of range even though the text ends there
        // Later bytes out of range.
        {"\xE2\x82\x41", {0, 2}},
        {"\xF0\x9F\x41\x80", {0, 2}},
        {"\xF0\x9F\x98\x41", {0, 3}},
        {"\xF4\x8F\xBF\xC0", {0, 3}},
        // Ending inside a sequence.
        {"\xC2", {0, incomplete}},
        {"\xE0", {0, incomplete}},
        {"\xE2\x82", {0, incomplete}},
        {"\xF0\x9F\x98", {0, incomplete}},
        // The offset counts the well-formed bytes before, and only the first fault counts.
        {"ab\x80", {2, 1}},
        {"a\xE2\x82\xAC\xFF\x80", {4, 1}},
        {"\xC3\xA9\xE2\x82\x41\xFF", {2, 2}},
        {"abc\xF0\x9F\x98", {3, incomplete}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check(c.bytes), c.error) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace quillgate::utf8
