#include "bin/decoded_text.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base64/base64.hpp"
#include "support/base64_text.hpp"

namespace quillgate::tool {
namespace {

using test::base64_encode;

constexpr std::string_view LABEL = "updater signature";

struct Row {
    std::string text;
    std::string result;  // the decoded text, or the message after "<label> is not valid base64: "
    bool decodes;
};

Row decodes(std::string text, std::string bytes) {
    return {std::move(text), std::move(bytes), true};
}
Row fails(std::string text, std::string message) {
    return {std::move(text), std::move(message), false};
}

void expect_row(const Row& row, std::string_view label = LABEL) {
    const auto result = decoded_text(row.text, label);
    if (row.decodes) {
        ASSERT_TRUE(result.has_value()) << '"' << row.text << "\": " << result.error().message;
        EXPECT_EQ(*result, row.result) << '"' << row.text << '"';
    } else {
        ASSERT_FALSE(result.has_value()) << '"' << row.text << '"';
        EXPECT_EQ(result.error().message,
                  std::string(label) + " is not valid base64: " + row.result)
            << '"' << row.text << '"';
    }
}

TEST(DecodedText, Base64RulesMessagesAndTheirOrder) {
    const Row rows[] = {
        decodes("QUJD", "ABC"),
        decodes("QUI=", "AB"),
        decodes("QUE=", "AA"),
        decodes("", ""),
        decodes("QUJDREVG", "ABCDEF"),
        fails("QUJ", "Invalid padding"),
        fails("QUJDRA=", "Invalid padding"),
        fails("QUJDRA", "Invalid padding"),
        fails("QUI==", "Invalid symbol 61, offset 3."),  // the body is "QUI="
        fails("Q", "Invalid input length: 1"),
        fails("QUJDR", "Invalid input length: 5"),
        fails("QR==", "Invalid last symbol 82, offset 1."),
        fails("QUF=", "Invalid last symbol 70, offset 2."),
        fails("A!AA", "Invalid symbol 33, offset 1."),
        // A lone trailing byte is judged before everything else.
        fails("A!AAAAAA!", "Invalid symbol 33, offset 8."),
        fails("A!AAAAAA=", "Invalid symbol 33, offset 1."),
        fails("AAAA=", "Invalid symbol 61, offset 4."),
        fails("AA=A", "Invalid symbol 61, offset 2."),
        fails("AA=!", "Invalid symbol 61, offset 2."),
        fails("A=AA", "Invalid symbol 61, offset 1."),
        fails("=AAA", "Invalid symbol 61, offset 0."),
        fails("Q===", "Invalid symbol 61, offset 1."),
        fails("QUJDRA==QUJD", "Invalid symbol 61, offset 6."),
        fails("QUJD\nQUJD", "Invalid symbol 10, offset 4."),
        fails("QUJDRA-=", "Invalid symbol 45, offset 6."),
        fails("QUJDRA_=", "Invalid symbol 95, offset 6."),
        fails("AAAA\xC3\xA9", "Invalid symbol 195, offset 4."),
        // The body is checked before the final group, which is checked before the length.
        fails("A.AAQR==", "Invalid symbol 46, offset 1."),
        fails("AAAAA.", "Invalid symbol 46, offset 5."),
        fails("QUJ.R", "Invalid symbol 46, offset 3."),
        // Padding is checked before the leftover bits.
        fails("QR=", "Invalid padding"),
    };
    for (const Row& row : rows) expect_row(row);
}

TEST(DecodedText, FailureNamesTheLabel) {
    expect_row(fails("QUI", "Invalid padding"), "embedded updater public key");
}

TEST(DecodedText, TrimsExactlyTheUnicodeWhiteSpace) {
    const std::string_view white_space[] = {
        "\t",           "\n",           "\v",
        "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    for (const std::string_view space : white_space) {
        const std::string s(space);
        expect_row(decodes(s + "QUJD" + s, "ABC"));
        expect_row(decodes(s + s + "QUJD" + s + s, "ABC"));
        expect_row(decodes(s, ""));
        // Inside the text it is an invalid symbol, reported by its first byte.
        expect_row(fails(
            "QUJD" + s + "QUJD",
            "Invalid symbol " + std::to_string(static_cast<std::uint8_t>(s[0])) + ", offset 4."));
    }
    expect_row(decodes(" \t\r\n\xC2\xA0QUI=\r\n \xE3\x80\x80", "AB"));

    // Look-alikes that are not White_Space stay, and are then invalid symbols at offset 0.
    const std::string_view not_white_space[] = {
        "\x1C",         "\x1D", "\x1E", "\x1F", std::string_view("\0", 1),
        "\xE2\x80\x8B",  // U+200B zero width space
        "\xE1\xA0\x8E",  // U+180E Mongolian vowel separator
        "\xEF\xBB\xBF",  // U+FEFF byte order mark
    };
    for (const std::string_view other : not_white_space) {
        const std::string s(other);
        expect_row(fails(
            s + "QUJD",
            "Invalid symbol " + std::to_string(static_cast<std::uint8_t>(s[0])) + ", offset 0."));
    }
}

TEST(DecodedText, OffsetsCountFromTheTrimmedText) {
    expect_row(fails(" AB!C", "Invalid symbol 33, offset 2."));
    expect_row(
        fails("\xE3\x80\x80\xE3\x80\x80"
              "AB!C",
              "Invalid symbol 33, offset 2."));
    expect_row(fails("\n\nQUJDR\n", "Invalid input length: 5"));
}

TEST(DecodedText, DecodedBytesMustBeUtf8) {
    struct Case {
        std::string bytes;
        std::string message;  // after "<label> is not UTF-8: "; empty when the bytes are UTF-8
    };
    const Case cases[] = {
        {"\xE2\x82\xAC", ""},
        {"\xF0\x9F\x98\x80 ok", ""},
        {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC2", "incomplete utf-8 byte sequence from index 0"},
        {"ab\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"a\xE2\x82Z", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xE2\x82\xAC\xF0\x9F\x98Z", "invalid utf-8 sequence of 3 bytes from index 3"},
        {"abc\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 3"},
    };
    for (const Case& c : cases) {
        const std::string text = base64_encode(c.bytes);
        const auto result = decoded_text(text, LABEL);
        if (c.message.empty()) {
            EXPECT_EQ(result, c.bytes) << text;
        } else {
            EXPECT_EQ(result, std::unexpected(
                                  TextFailure{std::string(LABEL) + " is not UTF-8: " + c.message}))
                << text;
        }
    }
    // The rows whose text is given directly.
    EXPECT_EQ(decoded_text("/w==", LABEL).error().message,
              "updater signature is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(decoded_text("wg==", LABEL).error().message,
              "updater signature is not UTF-8: incomplete utf-8 byte sequence from index 0");
    EXPECT_EQ(decoded_text("4oKs", LABEL), "\xE2\x82\xAC");
}

TEST(DecodedText, DecodesAWholeContainerTextWithItsLineEnds) {
    const std::string container =
        "untrusted comment: signature\nRUQ=\ntrusted comment: x\r\nAAAA\n";
    const std::string encoded = base64_encode(container);
    EXPECT_EQ(decoded_text("\t" + encoded + "\r\n", LABEL), container);
}

// ASCII white space is all that a one-byte change of ASCII text can put at its ends.
std::string_view trim_ascii(std::string_view s) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const std::size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The outer decoder and the container decoder must accept exactly the same Base64 texts (the
// container one after trimming), and both exactly the canonical ones. Random ASCII keeps the
// UTF-8 check out of the way of the round trip; a mutation whose bytes are not UTF-8 still
// shows whether its Base64 was accepted.
TEST(DecodedTextProperty, AcceptsExactlyWhatTheContainerDecoderAccepts) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> ascii(0, 127);
    const std::string_view utf8_failure = "updater signature is not UTF-8: ";

    for (std::size_t length = 0; length <= 200; ++length) {
        std::string bytes(length, '\0');
        for (char& b : bytes) b = static_cast<char>(ascii(rng));
        const std::string text = base64_encode(bytes);
        ASSERT_EQ(decoded_text(text, LABEL), bytes);
        ASSERT_EQ(decoded_text(" \r\n" + text + "\n\xC2\xA0", LABEL), bytes);

        for (const std::string& mutated : test::one_character_changes(text)) {
            const std::string_view trimmed = trim_ascii(mutated);
            const auto container = base64::Base64::decode_to_vec(trimmed);
            const auto outer = decoded_text(mutated, LABEL);
            if (outer) {
                ASSERT_EQ(base64_encode(*outer), trimmed) << "accepted non-canonical text";
                ASSERT_TRUE(container.has_value()) << mutated;
            } else {
                const bool base64_accepted = outer.error().message.starts_with(utf8_failure);
                ASSERT_EQ(base64_accepted, container.has_value())
                    << '"' << mutated << "\": " << outer.error().message;
            }
        }
    }
}

}  // namespace
}  // namespace quillgate::tool
