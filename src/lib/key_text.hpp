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

// Every key of `text`, in order. A text without any key is refused too. Throws std::bad_alloc
// when memory runs out. O(n) in the length of the text.
std::expected<std::vector<FoundKey>, Refusal> read_keys(std::string_view text);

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
