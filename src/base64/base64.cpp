#include "base64/base64.hpp"

namespace quillgate::base64 {

// Accepts exactly the canonical padded form: every symbol decodes, the bits of the last symbol
// beyond the last whole byte are zero, and the text ends with exactly the padding that its
// symbol count requires ("==" after 4k+2 symbols, "=" after 4k+3, none after 4k).
std::expected<std::size_t, DecodeError> Base64Impl::decode(std::span<std::uint8_t> out,
                                                           std::string_view text) noexcept {
    // Only the low 16 bits matter: at most 6 + 6 = 12 bits are ever pending.
    std::uint16_t accumulator = 0;
    unsigned pending_bits = 0;  // 0, 2, 4 or 6 between symbols
    std::size_t written = 0;
    std::size_t position = 0;
    for (; position < text.size(); ++position) {
        const std::uint8_t value = symbol_value(static_cast<std::uint8_t>(text[position]));
        if (value == NOT_A_SYMBOL) break;
        accumulator = static_cast<std::uint16_t>(accumulator * 64U + value);
        pending_bits += 6;
        if (pending_bits >= 8) {
            pending_bits -= 8;
            if (written == out.size()) return std::unexpected(DecodeError::OutputTooSmall);
            out[written++] = static_cast<std::uint8_t>(accumulator >> pending_bits);
        }
    }

    // Six pending bits: the last group holds a single symbol, which encodes no whole byte.
    if (pending_bits > 4) return std::unexpected(DecodeError::InvalidBase64);
    const unsigned leftover_mask = (1U << pending_bits) - 1U;
    if ((accumulator & leftover_mask) != 0) return std::unexpected(DecodeError::InvalidBase64);

    // Two symbols of a group leave 4 bits and need "=="; three leave 2 bits and need "=".
    const std::size_t required_padding = pending_bits / 2;
    const std::string_view rest = text.substr(position);
    if (rest != std::string_view("==").substr(0, required_padding)) {
        return std::unexpected(DecodeError::InvalidBase64);
    }
    return written;
}

std::expected<std::vector<std::uint8_t>, DecodeError> Base64::decode_to_vec(std::string_view text) {
    if (text.empty()) return std::vector<std::uint8_t>{};
    // n symbols never decode to more than 3n/4 bytes, so a buffer of n bytes always suffices.
    std::vector<std::uint8_t> buffer(text.size());
    const auto written = Base64Impl::decode(buffer, text);
    if (!written) return std::unexpected(written.error());
    buffer.resize(*written);
    return buffer;
}

void encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
    const auto six_bits = [](std::uint32_t group, unsigned shift) noexcept {
        return symbol_of(static_cast<std::uint8_t>((group >> shift) & 0x3FU));
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out.push_back(six_bits(group, 18));
        out.push_back(six_bits(group, 12));
        out.push_back(six_bits(group, 6));
        out.push_back(six_bits(group, 0));
    }
    const std::size_t rest = bytes.size() - i;  // 0, 1 or 2: public, as the length is
    if (rest == 0) return;
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(six_bits(group, 18));
    out.push_back(six_bits(group, 12));
    out.push_back(rest == 2 ? six_bits(group, 6) : '=');
    out.push_back('=');
}

}  // namespace quillgate::base64
