#include "quillgate/public_key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/allocation_counter.hpp"
#include "support/base64_text.hpp"

namespace quillgate {
namespace {

using test::base64_encode;

// Distinct bytes in every field, so that a field read from the wrong offset shows.
constexpr KeyId KEY_ID = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

std::array<std::uint8_t, 32> ed25519_key() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
    return key;
}

// The Base64 key line for the given algorithm bytes, with `extra` bytes appended (or the last
// -extra bytes dropped) to get the lengths around 42.
std::string key_line(std::string_view algorithm = "ED", int extra = 0) {
    std::vector<std::uint8_t> bytes(algorithm.begin(), algorithm.end());
    bytes.insert(bytes.end(), KEY_ID.begin(), KEY_ID.end());
    const auto key = ed25519_key();
    bytes.insert(bytes.end(), key.begin(), key.end());
    if (extra < 0) bytes.resize(bytes.size() - static_cast<std::size_t>(-extra));
    bytes.resize(bytes.size() + static_cast<std::size_t>(std::max(extra, 0)), 0x5A);
    return base64_encode(bytes);
}

TEST(PublicKeyDecode, ReadsTheFieldsOfTheKeyLine) {
    const std::string line = key_line("ED");
    ASSERT_EQ(line.size(), 56U);
    const auto key = PublicKey::decode("untrusted comment: updater key\n" + line);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->untrusted_comment(), "untrusted comment: updater key");
    EXPECT_EQ(key->algorithm(), (std::array<std::uint8_t, 2>{'E', 'D'}));
    EXPECT_EQ(key->key_id(), KEY_ID);
    EXPECT_EQ(key->key(), ed25519_key());
}

TEST(PublicKeyDecode, FollowsTheLineRule) {
    const std::string line = key_line("Ed");
    struct Case {
        std::string text;
        std::string comment;
    };
    const Case cases[] = {
        {"comment\n" + line, "comment"},
        {"comment\n" + line + "\n", "comment"},
        {"comment\r\n" + line + "\r\n", "comment"},
        {"\n" + line, ""},
        {"comment\n" + line + "\nmore\nnot Base64 \xC3\xA9\n", "comment"},
        {"\xE2\x82\xAC \xF0\x9D\x84\x9E\n" + line, "\xE2\x82\xAC \xF0\x9D\x84\x9E"},
        {"comment\n" + line + "\n\n", "comment"},
        {"a\rb\r\r\n" + line, "a\rb\r"},  // only the carriage return before the line feed goes
    };
    for (const Case& c : cases) {
        const auto key = PublicKey::decode(c.text);
        ASSERT_TRUE(key.has_value()) << testing::PrintToString(c.text);
        EXPECT_EQ(key->untrusted_comment(), c.comment);
        EXPECT_EQ(key->algorithm(), (std::array<std::uint8_t, 2>{'E', 'd'}));
        EXPECT_EQ(key->key_id(), KEY_ID);
    }
}

// Every malformed text is InvalidEncoding, whatever its algorithm bytes: the algorithm is only
// judged once the rest is well-formed.
TEST(PublicKeyDecode, MalformedTextIsInvalidEncoding) {
    for (const std::string_view algorithm : {"ED", "EX"}) {
        const std::string line = key_line(algorithm);
        const std::string cases[] = {
            "",
            line,                // the key line alone is taken as the comment
            line + "\n",
            "comment\n",
            "comment\n\n" + line,  // the key line is the empty second line
            "comment\n " + line,
            "comment\n" + line + " ",
            "comment\n" + line + "\r",  // a carriage return not followed by a line feed stays
            "comment\n" + line + "\r\r\n",
            "comment\n\t" + line,
            "comment\n" + line.substr(0, 55),
            "comment\n" + line.substr(0, 28) + "\n" + line.substr(28),
            "comment\n" + key_line(algorithm, -1),  // 41 bytes
            "comment\n" + key_line(algorithm, +1),  // 43 bytes
            "comment\n" + key_line(algorithm, -42),
        };
        for (const std::string& text : cases) {
            EXPECT_EQ(PublicKey::decode(text), std::unexpected(Error(ErrorKind::InvalidEncoding)))
                << algorithm << ' ' << testing::PrintToString(text);
        }
    }
}

// The whole text must be UTF-8, the ignored lines too, and this is checked before anything else:
// the tool refuses such a text before it parses it. So an unsupported algorithm behind a byte
// that is not UTF-8 is still InvalidEncoding.
TEST(PublicKeyDecode, TextThatIsNotUtf8IsInvalidEncoding) {
    for (const std::string_view algorithm : {"ED", "EX"}) {
        const std::string line = key_line(algorithm);
        const std::string cases[] = {
            "comment \xFF\n" + line,
            "\xC0\x80\n" + line,              // overlong form of U+0000
            "\xED\xA0\x80\n" + line,          // a surrogate
            "\xF4\x90\x80\x80\n" + line,      // above U+10FFFF
            "comment\n" + line + "\n\x80",     // a continuation byte in an ignored line
            "comment\n" + line + "\n\xE2\x82",  // the text ends inside a sequence
        };
        for (const std::string& text : cases) {
            EXPECT_EQ(PublicKey::decode(text), std::unexpected(Error(ErrorKind::InvalidEncoding)))
                << algorithm << ' ' << testing::PrintToString(text);
        }
    }
}

// A key line can only be the 56 characters of 42 bytes: a longer one is refused before it is
// decoded, so a hostile text costs no memory in proportion to its length.
TEST(PublicKeyDecode, LongKeyLineIsRefusedWithoutAllocating) {
    const std::string line = key_line("ED");
    const std::string texts[] = {
        "comment\n" + line + std::string(1 << 20, 'A'),
        "comment\n" + std::string(1 << 20, '!'),
    };
    for (const std::string& text : texts) {
        const std::size_t before = test::allocations();
        const auto key = PublicKey::decode(text);
        EXPECT_EQ(test::allocations(), before);
        EXPECT_EQ(key, std::unexpected(Error(ErrorKind::InvalidEncoding)));
    }
}

TEST(PublicKeyDecode, OnlyEdAndEDAreSupported) {
    for (const std::string_view algorithm : {"ed", "Ee", "EX", "DE", "eD", "E\0"}) {
        const std::string alg(algorithm.data(), 2);
        EXPECT_EQ(PublicKey::decode("comment\n" + key_line(alg)),
                  std::unexpected(Error(ErrorKind::UnsupportedAlgorithm)))
            << testing::PrintToString(alg);
    }
}

}  // namespace
}  // namespace quillgate
