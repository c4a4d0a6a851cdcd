// The container's own strict Base64 decoder: canonical, padded, standard alphabet (RFC 4648,
// section 4) and nothing else. Separate from the tool's decoder for the outer encoded texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillgate::base64 {

enum class DecodeError : std::uint8_t {
    OutputTooSmall,
    InvalidBase64,
};

// Returned by symbol_value for every byte outside the standard alphabet, '=' included.
inline constexpr std::uint8_t NOT_A_SYMBOL = 0xFF;

// The 6-bit value of a standard-alphabet symbol, or NOT_A_SYMBOL. No table and no branch on `c`,
// so the time taken does not depend on which symbol is decoded.
//
// A range mask is 0xFF when low <= c <= high, else 0x00: in 32-bit arithmetic (high - c) and
// (c - low) both stay below 2^8 inside the range, while either one wraps to >= 2^24 outside it,
// so their OR shifted right by 8 has a zero low byte exactly inside the range.
constexpr std::uint8_t symbol_value(std::uint8_t c) noexcept {
    const std::uint32_t x = c;
    const auto in_range = [x](std::uint32_t low, std::uint32_t high) noexcept -> std::uint32_t {
        return ~(((high - x) | (x - low)) >> 8) & 0xFFU;
    };
    // 0xFF when a == b: (a ^ b) - 1 wraps to 2^32 - 1 only for a zero difference.
    const auto equal = [](std::uint32_t a, std::uint32_t b) noexcept -> std::uint32_t {
        return (((a ^ b) - 1U) >> 8) & 0xFFU;
    };
    std::uint32_t v = (in_range('A', 'Z') & (x - 65U))    // 'A'..'Z' -> 0..25
                      | (in_range('a', 'z') & (x - 71U))  // 'a'..'z' -> 26..51
                      | (in_range('0', '9') & (x + 4U))   // '0'..'9' -> 52..61
                      | (equal(x, '+') & 62U) | (equal(x, '/') & 63U);
    // Only 'A' legitimately maps to 0; every byte that matched no range is still 0 here.
    v |= equal(v, 0) & (~equal(x, 'A') & 0xFFU);
    return static_cast<std::uint8_t>(v);
}

struct Base64Impl {
    // Decodes `text` into the front of `out`; returns the number of bytes written.
    static std::expected<std::size_t, DecodeError> decode(std::span<std::uint8_t> out,
                                                          std::string_view text) noexcept;
};

// The length of the canonical padded text of `byte_count` bytes: 4 characters per 3 bytes begun.
inline constexpr std::size_t encoded_length(std::size_t byte_count) noexcept {
    return (byte_count + 2) / 3 * 4;
}

struct Base64 {
    static std::expected<std::vector<std::uint8_t>, DecodeError> decode_to_vec(
        std::string_view text);

    // Exactly N bytes, or nothing: a text that is not canonical Base64 or decodes to another
    // length. The canonical text of N bytes has exactly encoded_length(N) characters, so any other
    // length is refused before a symbol is read, and nothing is allocated: what a refusal costs
    // does not grow with the text.
    template <std::size_t N>
    static std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view text) noexcept {
        if (text.size() != encoded_length(N)) return std::nullopt;
        std::array<std::uint8_t, N> out{};
        const auto written = Base64Impl::decode(out, text);
        if (!written || *written != N) return std::nullopt;
        return out;
    }
};

// The standard-alphabet symbol of a 6-bit value (0..63), without a table or a branch on `v`:
// the encoder also writes secret key files, whose bytes are secret.
//
// Each term below adds the step between two runs of the alphabet once `v` passes the run's
// last value: (last - v) wraps to >= 2^24 in 32-bit arithmetic exactly when v > last.
constexpr char symbol_of(std::uint8_t v) noexcept {
    const std::uint32_t x = v;
    const auto above = [x](std::uint32_t last) noexcept -> std::uint32_t {
        return ((last - x) >> 8) & 0xFFU;  // 0xFF when x > last, else 0
    };
    std::uint32_t c = x + 'A';  // 0..25  -> 'A'..'Z'
    c += above(25) & 6U;  // 26..51 -> 'a'..'z'  ('a' - 26 - 'A' = 6)
    c -= above(51) & 75U;  // 52..61 -> '0'..'9'  ('0' - 52 - 'a' + 26 = -75)
    c -= above(61) & 15U;  // 62     -> '+'       ('+' - 62 - '0' + 52 = -15)
    c += above(62) & 3U;  // 63     -> '/'       ('/' - '+' - 1 = 3)
    return static_cast<char>(c & 0xFFU);
}

// The canonical padded encoding of `bytes`, appended to `out`, whose capacity the caller has
// reserved when the bytes are secret (so that no reallocation leaves a copy behind). Runs in
// time that depends only on the length.
void encode_append(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace quillgate::base64
