// The one reader of key texts as people hand them over, and the hints for the commonest
// mistakes with the container texts.
//
// A key text holds one or more keys, each in either of its two forms: the plain text (two
// lines, the first starting "untrusted comment:", which is never Base64, so the forms cannot be
// confused) or the Base64 of that whole text on one line, as the command-line tool takes its key
// argument. One white-space rule for both: white space (the Unicode White_Space characters, as
// the tool trims its argument) at either end of a line is no part of it, and lines of white
// space alone separate keys.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillgate/error.hpp"
#include "quillgate/public_key.hpp"

namespace quillgate::key_text {

// A key found in a text, and the number of the line its text starts at, from 1.
struct FoundKey {
    PublicKey key;
    std::size_t line = 0;
};

// Why a text was refused: the kind, the line at fault (0 when the whole text is), and a phrase
// that says what was expected and what was found, and for a known mistake the fix.
struct Refusal {
    ErrorKind kind = ErrorKind::InvalidEncoding;
    std::size_t line = 0;
    std::string why;
};

// Every key of `text`, in order. A text without any key is refused too, and so, with
// OutOfMemory, is a key that PublicKey::decode could not make for want of memory. Throws
// std::bad_alloc when memory for the reading itself runs out. O(n) in the length of the text.
std::expected<std::vector<FoundKey>, Refusal> read_keys(std::string_view text);

// The helpers of the reader and the hints, for the program's reading of signature files.
// Whether `text` is made of Base64 symbols and pads alone (and not empty).
bool is_base64_symbols(std::string_view text) noexcept;
// Strict canonical Base64, as the container's own lines are; nothing for anything else.
std::optional<std::string> decode_base64(std::string_view text);
// Whether `text` is the Base64 of a container text: it decodes to UTF-8 text that starts
// "untrusted comment:", as the key and the signature texts do.
bool encodes_plain_text(std::string_view text);
// The lines of a text by the texts' line rule, each without the white space at its ends.
std::vector<std::string_view> trimmed_lines(std::string_view text);
// When lines[first] starts a Base64 text that some tool wrapped over several lines of one width,
// the number of lines it spans (at most 64): joined, they decode to a container text.
std::optional<std::size_t> wrapped_span(const std::vector<std::string_view>& lines,
                                        std::size_t first);
// "found one Base64 text wrapped over COUNT lines at WIDTH columns; ..." with the fix.
std::string wrapped_phrase(std::size_t count, std::size_t width);

// Whether `text` names a file rather than holding a key text: one line without white space, not
// Base64, and shaped like a path. Throws std::bad_alloc when memory runs out.
bool looks_like_file_name(std::string_view text);

enum class TextKind { PublicKey, Signature };

// For a text that PublicKey::decode or Signature::decode refused as InvalidEncoding: the hint
// for the commonest mistakes, which are the encoded form given where the plain text belongs
// (whole or wrapped over several lines) and a file name given instead of a text; empty when the
// text shows none of them. Throws std::bad_alloc when memory runs out.
std::string misuse_hint(std::string_view text, TextKind kind);

// `error` with the hint for `text` after its message, or `error` as it is when there is none or
// no memory is left to say it: the kind never changes.
Error with_misuse_hint(Error error, std::string_view text, TextKind kind) noexcept;

}  // namespace quillgate::key_text
