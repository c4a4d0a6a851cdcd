// UTF-8 by RFC 3629: no overlong forms, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillgate::utf8 {

// One sequence at the start of a text. For an ill-formed sequence, `length` is the length of its
// longest well-formed prefix (1 to 3 bytes: the lead byte and the continuation bytes in range
// before the first one out of range), so that decoding resumes right behind it.
struct Sequence {
    char32_t code_point = 0;  // meaningful only when valid
    std::size_t length = 0;
    bool valid = false;
    bool truncated = false;  // ill-formed only because the text ends inside the sequence
};

// `bytes` must not be empty.
constexpr Sequence decode_first(std::string_view bytes) noexcept {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    if (lead < 0x80) return {lead, 1, true, false};

    std::size_t continuation_count = 0;
    char32_t code_point = 0;
    // The range of the first continuation byte excludes overlong forms (after E0, F0), surrogates
    // (after ED) and code points above U+10FFFF (after F4); later bytes are always 80 to BF.
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation_count = 1;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation_count = 2;
        code_point = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation_count = 3;
        code_point = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 1, false, false};  // 80 to C1, F5 to FF start no sequence
    }

    for (std::size_t i = 1; i <= continuation_count; ++i) {
        if (i == bytes.size()) return {0, i, false, true};
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (byte < low || byte > high) return {0, i, false, false};
        code_point = (code_point << 6) | (byte & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {code_point, continuation_count + 1, true, false};
}

// Where a text stops being UTF-8.
struct FirstError {
    // The offset of the first byte that does not start a well-formed sequence; every byte
    // before it is well-formed UTF-8.
    std::size_t valid_up_to = 0;
    // The length of the ill-formed part (1 to 3, as `Sequence::length`), or empty when the
    // text ends inside a sequence whose bytes so far are all in range.
    std::optional<std::size_t> error_length;

    friend constexpr bool operator==(const FirstError&, const FirstError&) = default;
};

// The first ill-formed sequence of `bytes`, or nothing when all of it is UTF-8.
constexpr std::optional<FirstError> first_error(std::string_view bytes) noexcept {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const Sequence sequence = decode_first(bytes.substr(offset));
        if (!sequence.valid) {
            return FirstError{offset,
                              sequence.truncated ? std::nullopt : std::optional(sequence.length)};
        }
        offset += sequence.length;
    }
    return std::nullopt;
}

constexpr bool is_utf8(std::string_view bytes) noexcept { return !first_error(bytes); }

// The text with every ill-formed sequence (as `decode_first` delimits it) replaced by U+FFFD.
inline std::string replace_invalid(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Sequence sequence = decode_first(bytes);
        text.append(sequence.valid ? bytes.substr(0, sequence.length) : "\xEF\xBF\xBD");
        bytes.remove_prefix(sequence.length);
    }
    return text;
}

// The 25 code points with the Unicode White_Space property, in UTF-8. U+001C to U+001F are
// separators but not white space, and stay.
inline constexpr std::array<std::string_view, 25> WHITE_SPACE =
    {
        "\t",           "\n",           "\v",
        "\f",           "\r",           " ",
        "\xC2\x85",  // U+0085
        "\xC2\xA0",  // U+00A0
        "\xE1\x9A\x80",  // U+1680
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",  // U+2000 to U+200A
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF",  // U+2028, U+2029, U+202F
        "\xE2\x81\x9F",  // U+205F
        "\xE3\x80\x80",  // U+3000
};

// UTF-8 is prefix-free, so at most one entry matches at either end.
constexpr std::size_t leading_white_space(std::string_view text) noexcept {
    for (const std::string_view space : WHITE_SPACE) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

constexpr std::size_t trailing_white_space(std::string_view text) noexcept {
    for (const std::string_view space : WHITE_SPACE) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

// The text without the white space at either end; white space inside it stays.
constexpr std::string_view trim_white_space(std::string_view text) noexcept {
    while (const std::size_t width = leading_white_space(text)) text.remove_prefix(width);
    while (const std::size_t width = trailing_white_space(text)) text.remove_suffix(width);
    return text;
}

}  // namespace quillgate::utf8
