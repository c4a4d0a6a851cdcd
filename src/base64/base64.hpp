// The container's own strict Base64 decoder: canonical, padded, standard alphabet (RFC 4648,
// section 4) and nothing else. Separate from the tool's decoder for the outer encoded texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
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

struct Base64 {
    static std::expected<std::vector<std::uint8_t>, DecodeError> decode_to_vec(std::string_view text);
};

}  // namespace quillgate::base64
