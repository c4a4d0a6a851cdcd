// UTF-8 validation by the rules of RFC 3629: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF. Reports where the first ill-formed sequence starts and how
// long it is, so that a caller can say exactly what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillgate::tool {

struct Utf8Error {
    // The offset of the first byte that does not start a well-formed sequence; every byte
    // before it is well-formed UTF-8.
    std::size_t valid_up_to = 0;
    // How many bytes from valid_up_to form the ill-formed part: 1 for a byte that cannot start
    // a sequence or a lead byte whose second byte is out of range, 2 when the third byte of a
    // sequence is out of range, 3 when the fourth is. Empty when the bytes end inside a
    // sequence whose bytes so far are all in range.
    std::optional<std::uint8_t> error_length;

    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// The first ill-formed sequence of `bytes`, or nothing when all of them are well-formed.
std::optional<Utf8Error> first_utf8_error(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace quillgate::tool
