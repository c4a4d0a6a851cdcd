#include "bin/utf8_check.hpp"

namespace quillgate::tool {

namespace {

constexpr bool is_continuation(std::uint8_t b) noexcept { return b >= 0x80 && b <= 0xBF; }

struct SecondByteRange {
    std::uint8_t low;
    std::uint8_t high;
};

// The second byte carries the rules against overlong forms (after E0 and F0), surrogates
// (after ED) and code points above U+10FFFF (after F4); every later byte is a plain
// continuation byte.
constexpr SecondByteRange second_byte_range(std::uint8_t lead) noexcept {
    switch (lead) {
        case 0xE0: return {0xA0, 0xBF};
        case 0xED: return {0x80, 0x9F};
        case 0xF0: return {0x90, 0xBF};
        case 0xF4: return {0x80, 0x8F};
        default: return {0x80, 0xBF};
    }
}

// The length of the sequence that `lead` starts, or 0 for a byte that starts none:
// continuation bytes, C0 and C1 (always overlong) and F5 to FF (beyond U+10FFFF).
constexpr std::size_t sequence_length(std::uint8_t lead) noexcept {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::optional<Utf8Error> first_utf8_error(std::span<const std::uint8_t> bytes) noexcept {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(lead);
        if (length == 0) return Utf8Error{i, 1};

        // Byte k of the sequence (k >= 1) being out of range makes an ill-formed part of k bytes.
        const SecondByteRange second = second_byte_range(lead);
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k == bytes.size()) return Utf8Error{i, std::nullopt};
            const std::uint8_t b = bytes[i + k];
            const bool in_range =
                k == 1 ? (b >= second.low && b <= second.high) : is_continuation(b);
            if (!in_range) return Utf8Error{i, static_cast<std::uint8_t>(k)};
        }
        i += length;
    }
    return std::nullopt;
}

}  // namespace quillgate::tool
