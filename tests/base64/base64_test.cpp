#include "base64/base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/base64_text.hpp"

namespace quillgate::base64 {
namespace {

using test::base64_encode;
using test::one_character_changes;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(SymbolValue, MatchesTheStandardAlphabetForEveryByte) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned c = 0; c < 256; ++c) {
        const std::size_t index = alphabet.find(static_cast<char>(c));
        const std::uint8_t expected =
            index == std::string_view::npos ? NOT_A_SYMBOL : static_cast<std::uint8_t>(index);
        EXPECT_EQ(symbol_value(static_cast<std::uint8_t>(c)), expected) << "byte " << c;
    }
}

struct Accepted {
    std::string_view text;
    std::string_view bytes;
};

TEST(DecodeToVec, AcceptsCanonicalPaddedText) {
    const Accepted cases[] = {
        {"", ""},
        {"QUJD", "ABC"},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJDRA==", "ABCD"},
        {"QUJDREU=", "ABCDE"},
        {"QUJDREVG", "ABCDEF"},
        {"AAAA", std::string_view("\0\0\0", 3)},
        {"+/+/", "\xFB\xFF\xBF"},
    };
    for (const Accepted& c : cases) {
        const auto decoded = Base64::decode_to_vec(c.text);
        ASSERT_TRUE(decoded.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(*decoded, bytes_of(c.bytes)) << '"' << c.text << '"';
    }
}

TEST(DecodeToVec, EmptyTextAllocatesNothing) {
    const auto decoded = Base64::decode_to_vec("");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->capacity(), 0U);
}

TEST(DecodeToVec, RejectsEverythingButTheCanonicalForm) {
    const std::string_view cases[] = {
        "QR==",      // leftover bits of the second symbol not zero
        "QUJ=",      // leftover bits of the third symbol not zero
        "QQ",        // padding missing
        "QUI",       // padding missing
        "QQ=",       // one '=' short
        "QQ===",     // surplus padding
        "QUI==",     // surplus padding
        "QUJD=",     // padding after a whole group
        "QUJD==",    // padding after a whole group
        "Q",         // one symbol encodes no whole byte
        "QUJDR",     // one symbol in the last group
        "Q===",      // one symbol in the last group, padded
        "=",         // padding only
        "====",      // padding only
        "QQ==QUJD",  // data after the padding
        "QQ=A",      // data after the padding
        "QQ=\n",     // line end where the second '=' belongs
        "QUJ-",      // URL-safe alphabet
        "QUJ_",      // URL-safe alphabet
        "QUJD\n",    // line end after
        "\nQUJD",    // line end before
        "QU\nJD",    // line end inside
        "QUJD ",     // space after
        " QUJD",     // space before
        "QU JD",     // space inside
        "QUJD\r",    // carriage return after
        "QQ==\r",    // carriage return after the padding
        "QQ==\n",    // line end after the padding
        "QU\xC3\xA9JD",
        std::string_view("QUJD\0", 5),
    };
    for (const std::string_view text : cases) {
        EXPECT_EQ(Base64::decode_to_vec(text), std::unexpected(DecodeError::InvalidBase64))
            << '"' << text << '"';
    }
}

TEST(Base64ImplDecode, WritesIntoTheFrontOfTheOutputArea) {
    std::array<std::uint8_t, 8> out{};
    const auto written = Base64Impl::decode(out, "QUI=");
    ASSERT_EQ(written, 2U);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out[1], 'B');
    EXPECT_EQ(out[2], 0);
}

TEST(Base64ImplDecode, FailsWhenTheOutputAreaIsTooSmall) {
    std::array<std::uint8_t, 3> out{};
    EXPECT_EQ(Base64Impl::decode(out, "QUJD"), 3U);
    EXPECT_EQ(Base64Impl::decode(std::span(out).first(1), "QUI="),
              std::unexpected(DecodeError::OutputTooSmall));
    EXPECT_EQ(Base64Impl::decode(out, "QUJDRA=="), std::unexpected(DecodeError::OutputTooSmall));
    EXPECT_EQ(Base64Impl::decode(std::span<std::uint8_t>(), ""), 0U);
}

// decode_exact<N> refuses by length before decoding; it must still agree with decode_to_vec,
// filtered to N bytes, on every text: canonical ones of N - 1, N and N + 1 bytes, each with
// every one-character change, cut short or lengthened.
template <std::size_t N>
void expect_decode_exact_agrees(std::mt19937& rng) {
    for (const std::size_t length : {N - 1, N, N + 1}) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        const std::string text = base64_encode(bytes);
        std::vector<std::string> texts = one_character_changes(text);
        texts.push_back(text);
        texts.push_back(text.substr(0, text.size() - 1));
        texts.push_back(text + "A");
        texts.push_back(text + "====");
        for (const std::string& t : texts) {
            const auto whole = Base64::decode_to_vec(t);
            const auto exact = Base64::decode_exact<N>(t);
            ASSERT_EQ(exact.has_value(), whole && whole->size() == N) << N << ' ' << t;
            if (exact) {
                EXPECT_TRUE(std::ranges::equal(*exact, *whole)) << N << ' ' << t;
            }
        }
    }
}

TEST(DecodeExact, AgreesWithDecodeToVecOfThatLength) {
    std::mt19937 rng(20261216);
    expect_decode_exact_agrees<1>(rng);
    expect_decode_exact_agrees<2>(rng);
    expect_decode_exact_agrees<3>(rng);
    expect_decode_exact_agrees<42>(rng);
    expect_decode_exact_agrees<64>(rng);
    expect_decode_exact_agrees<74>(rng);
    EXPECT_EQ(encoded_length(42), 56U);
    EXPECT_EQ(encoded_length(74), 100U);
    EXPECT_EQ(encoded_length(64), 88U);
}

TEST(DecodeToVecProperty, RoundTripsAndAcceptsOnlyCanonicalText) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t length = 0; length <= 200; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
        const std::string text = base64_encode(bytes);
        ASSERT_EQ(Base64::decode_to_vec(text), bytes) << text;

        for (const std::string& mutated : one_character_changes(text)) {
            const auto decoded = Base64::decode_to_vec(mutated);
            if (decoded) {
                ASSERT_EQ(base64_encode(*decoded), mutated) << "accepted non-canonical text";
            }
        }
    }
}

}  // namespace
}  // namespace quillgate::base64
