#include "bin/decoded_text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base64/base64.hpp"
#include "lib/utf8.hpp"

namespace quillgate::tool {

namespace {

std::string invalid_symbol(std::uint8_t byte, std::size_t offset) {
    return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

std::string invalid_last_symbol(std::uint8_t byte, std::size_t offset) {
    return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
           ".";
}

// Strict canonical Base64 with its failures told apart, for the messages that name the input:
// standard alphabet, padding to a whole group of four, zero leftover bits. The checks run in a
// fixed order and the first that fails is reported; offsets count bytes of `text`.
// `out` holds at least (n + 3) / 4 * 3 bytes; returns the number written.
std::expected<std::size_t, std::string> decode_strict_base64(std::string_view text,
                                                             std::span<char> out) {
    using base64::NOT_A_SYMBOL;
    using base64::symbol_value;
    const std::size_t n = text.size();
    if (n == 0) return 0;
    const auto byte_at = [text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const auto emit = [&out](std::size_t at, std::uint32_t bits) {
        out[at] = static_cast<char>(static_cast<std::uint8_t>(bits));
    };

    // A lone trailing byte is judged first, ahead of anything invalid before it.
    if (n % 4 == 1 && byte_at(n - 1) != '=' && symbol_value(byte_at(n - 1)) == NOT_A_SYMBOL) {
        return std::unexpected(invalid_symbol(byte_at(n - 1), n - 1));
    }

    // The final group is the last n mod 4 bytes, or the last four; whole groups precede it.
    const std::size_t final_group = n - (n % 4 == 0 ? 4 : n % 4);
    std::size_t written = 0;
    for (std::size_t group = 0; group < final_group; group += 4) {
        std::uint32_t bits = 0;
        for (std::size_t i = group; i < group + 4; ++i) {
            const std::uint8_t value = symbol_value(byte_at(i));
            if (value == NOT_A_SYMBOL) return std::unexpected(invalid_symbol(byte_at(i), i));
            bits = (bits << 6) | value;
        }
        emit(written++, bits >> 16);
        emit(written++, bits >> 8);
        emit(written++, bits);
    }

    // '=' may only stand in the third and fourth places, and only '=' may follow it.
    std::array<std::uint8_t, 4> values{};
    std::size_t symbols = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    for (std::size_t i = final_group; i < n; ++i) {
        const std::uint8_t byte = byte_at(i);
        if (byte == '=') {
            if (i - final_group < 2) return std::unexpected(invalid_symbol('=', i));
            if (pads++ == 0) first_pad = i;
            continue;
        }
        if (pads != 0) return std::unexpected(invalid_symbol('=', first_pad));
        const std::uint8_t value = symbol_value(byte);
        if (value == NOT_A_SYMBOL) return std::unexpected(invalid_symbol(byte, i));
        values[symbols++] = value;
    }

    // One symbol carries 6 bits: not a whole byte.
    if (symbols == 1) return std::unexpected("Invalid input length: " + std::to_string(n));
    // Two symbols need "==" and three need "=": missing padding fails as much as surplus.
    if ((symbols + pads) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

    // The bits beyond the last whole byte must be zero, or the text is not the canonical one.
    const std::uint8_t leftover_mask = symbols == 2 ? 0x0F : symbols == 3 ? 0x03 : 0x00;
    if ((values[symbols - 1] & leftover_mask) != 0) {
        const std::size_t last = final_group + symbols - 1;
        return std::unexpected(invalid_last_symbol(byte_at(last), last));
    }

    const std::uint32_t bits = (std::uint32_t{values[0]} << 18) | (std::uint32_t{values[1]} << 12) |
                               (std::uint32_t{values[2]} << 6) | values[3];
    for (std::size_t k = 0; k + 1 < symbols; ++k) emit(written++, bits >> (16 - 8 * k));
    return written;
}

}  // namespace

std::expected<std::string, TextFailure> decoded_text(std::string_view text,
                                                     std::string_view label) {
    const std::string_view trimmed = utf8::trim_white_space(text);

    // Sized once for the longest possible result and cut to the decoded length: the one
    // allocation of a successful call.
    std::string decoded((trimmed.size() + 3) / 4 * 3, '\0');
    const auto length = decode_strict_base64(trimmed, decoded);
    if (!length) {
        return std::unexpected(
            TextFailure{std::string(label) + " is not valid base64: " + length.error()});
    }
    decoded.resize(*length);

    if (const auto error = utf8::first_error(decoded)) {
        const std::string index = std::to_string(error->valid_up_to);
        std::string message = error->error_length
                                  ? "invalid utf-8 sequence of " +
                                        std::to_string(*error->error_length) +
                                        " bytes from index " + index
                                  : "incomplete utf-8 byte sequence from index " + index;
        return std::unexpected(TextFailure{std::string(label) + " is not UTF-8: " + message});
    }
    return decoded;
}

}  // namespace quillgate::tool
