/*
 * Finds the public keys in a text and, when it cannot, works out which mistake the text most
 * likely shows. read_keys walks the trimmed lines and accepts a key in two forms, the plain
 * comment line followed by its key line, or one line holding the Base64 of both; the first line
 * that fits neither refuses the whole text. Separately, misuse_hint and with_misuse_hint extend an
 * InvalidEncoding error with advice on the text that caused it. Both paths share the tests for
 * wrapped Base64 and for file names.
 */
#include "lib/key_text.hpp"

#include <cstdint>
#include <new>
#include <optional>
#include <utility>

#include "base64/base64.hpp"
#include "lib/container_text.hpp"
#include "lib/utf8.hpp"

namespace quillgate::key_text {

namespace {

constexpr std::string_view PLAIN_START = "untrusted comment:";
// The Base64 of PLAIN_START: 18 bytes, so exactly 24 symbols without padding. A decoded text
// that starts with it was encoded twice.
constexpr std::string_view ENCODED_PLAIN_START = "dW50cnVzdGVkIGNvbW1lbnQ6";
// The decoded sizes of the Base64 lines inside the texts.
constexpr std::size_t KEY_LINE_BYTES = 42;        // algorithm, key id, Ed25519 key
// Each line begins with a 2-byte algorithm and an 8-byte key id, so 2 + 8 + 32 = 42 for a key and
// 2 + 8 + 64 = 74 for a signature, and the length tells the two apart.
constexpr std::size_t SIGNATURE_LINE_BYTES = 74;  // algorithm, key id, Ed25519 signature
// How many lines a wrapped Base64 text may span before the search gives up: a key's text is
// about 150 symbols, a signature's a few hundred unless its comments are long. The bound keeps
// the search over a long file linear.
constexpr std::size_t MOST_WRAPPED_LINES = 64;
// The longest text a hint is looked for in: the Base64 of a key or signature text with long
// comments. A refused text costs nothing in proportion to its length.
constexpr std::size_t MOST_HINTED_BYTES = 8192;

}  // namespace

// A cheap filter before decoding: '=' passes in any position, so a true result does not mean that
// the text decodes. Empty text is refused, which makes a blank line end a wrapped run.
bool is_base64_symbols(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c != '=' &&
            base64::symbol_value(static_cast<std::uint8_t>(c)) == base64::NOT_A_SYMBOL) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> decode_base64(std::string_view text) {
    const auto bytes = base64::Base64::decode_to_vec(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool encodes_plain_text(std::string_view text) {
    const auto decoded = decode_base64(text);
    return decoded && decoded->starts_with(PLAIN_START) && utf8::is_utf8(*decoded);
}

// The views point into `text`, which must outlive them. Blank lines stay in as empty views, so
// that index plus one is the line number in messages.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    LineReader reader(text);
    while (const auto line = reader.next_line()) lines.push_back(utf8::trim_white_space(*line));
    return lines;
}

// Tests whether the lines from `first` on are one Base64 text broken into lines, by joining one
// more line at a time until the result decodes to a plain text. A lone line is not wrapped, so
// counting starts at 2.
std::optional<std::size_t> wrapped_span(const std::vector<std::string_view>& lines,
                                        std::size_t first) {
    const std::size_t width = lines[first].size();
    if (!is_base64_symbols(lines[first])) return std::nullopt;
    std::string joined(lines[first]);
    for (std::size_t count = 2; first + count <= lines.size() && count <= MOST_WRAPPED_LINES;
         ++count) {
        const std::string_view next = lines[first + count - 1];
        // A line is joined only after one as wide as the first: with widths of 76 and 40 the two
        // are joined, but nothing is joined after the 40.
        if (!is_base64_symbols(next) || lines[first + count - 2].size() != width) break;
        joined += next;
        if (encodes_plain_text(joined)) return count;
    }
    return std::nullopt;
}

std::string wrapped_phrase(std::size_t count, std::size_t width) {
    return "found one Base64 text wrapped over " + std::to_string(count) + " lines at " +
           std::to_string(width) + " columns; it must be on one line (encode it with base64 -w0)";
}

// Base64 has '/', but never '.' or '~', and a Base64 text that starts with '/' would have
// decoded.
bool looks_like_file_name(std::string_view text) {
    // A name that is also valid Base64 is left alone: "/abc" decodes to three bytes and gives
    // false, while "a.pub" fails to decode and is recognised by its dot.
    if (text.empty() || text.starts_with(PLAIN_START) || decode_base64(text)) return false;
    for (const char c : text) {
        // Through the unsigned type bytes from 0x80 up stay large; as a signed char they would be
        // negative and pass for control characters, ruling out names with non-ASCII letters.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return text.starts_with('/') || text.starts_with('~') ||
           text.find('.') != std::string_view::npos || text.find('/') != std::string_view::npos;
}

namespace {

bool starts_with_algorithm(std::string_view decoded) noexcept {
    return decoded.starts_with("Ed") || decoded.starts_with("ED");
}

// What the decoded bytes of a one-line Base64 text are, when they are not a key text.
std::string decoded_mistake(std::string_view decoded) {
    if (decoded.starts_with(ENCODED_PLAIN_START)) {
        return "found a key text encoded twice; decode it once (base64 -d) and give that";
    }
    if (decoded.size() == KEY_LINE_BYTES && starts_with_algorithm(decoded)) {
        return "expected a whole key text, found a key line alone: give its \"untrusted "
               "comment:\" line before it, or the Base64 of both lines";
    }
    if (decoded.size() == SIGNATURE_LINE_BYTES && starts_with_algorithm(decoded)) {
        return "expected a public key, found a signature's line";
    }
    return "expected the Base64 of a key text (which starts with \"untrusted comment:\"), found "
           "Base64 of something else";
}

// Why PublicKey::decode refused a plain key text, judged by its key line; `line` is where the
// key starts.
Refusal key_line_refusal(std::string_view key_line, const Error& error, std::size_t line) {
    if (error.kind() == ErrorKind::UnsupportedAlgorithm) {
        return {ErrorKind::UnsupportedAlgorithm, line,
                "expected an Ed25519 key (a key line starting \"Ed\"), found another algorithm"};
    }
    // Other kinds, OutOfMemory among them, pass through with their own text; only InvalidEncoding
    // is explained by decoding the key line again.
    if (error.kind() != ErrorKind::InvalidEncoding) return {error.kind(), line, error.message()};
    const auto decoded = decode_base64(key_line);
    if (!decoded) {
        return {ErrorKind::InvalidEncoding, line,
                "expected the key line, the Base64 of " + std::to_string(KEY_LINE_BYTES) +
                    " bytes, found a line that is not Base64"};
    }
    if (decoded->size() == SIGNATURE_LINE_BYTES) {
        return {ErrorKind::InvalidEncoding, line, "expected a public key, found a signature"};
    }
    return {ErrorKind::InvalidEncoding, line,
            "expected the key line, the Base64 of " + std::to_string(KEY_LINE_BYTES) +
                " bytes, found " + std::to_string(decoded->size()) + " bytes"};
}

}  // namespace

std::expected<std::vector<FoundKey>, Refusal> read_keys(std::string_view text) {
    if (!utf8::is_utf8(text)) {
        return std::unexpected(
            Refusal{ErrorKind::InvalidEncoding, 0, "expected a key text, found binary data"});
    }
    const std::vector<std::string_view> lines = trimmed_lines(text);
    std::size_t non_blank = 0;
    for (const std::string_view line : lines) non_blank += line.empty() ? 0U : 1U;
    if (non_blank == 1) {
        for (const std::string_view line : lines) {
            if (!line.empty() && looks_like_file_name(line)) {
                return std::unexpected(Refusal{
                    ErrorKind::InvalidEncoding, 0,
                    "expected a key text, found what looks like a file name; read the file, or "
                    "give it as a key file"});
            }
        }
    }

    std::vector<FoundKey> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t number = i + 1;
        if (line.empty()) continue;
        if (line.starts_with(PLAIN_START)) {
            // The key line must follow directly; a blank line between is refused. The first test
            // also keeps lines[i + 1] within bounds.
            if (i + 1 == lines.size() || lines[i + 1].empty()) {
                return std::unexpected(
                    Refusal{ErrorKind::InvalidEncoding, number,
                            "expected the key line after the untrusted comment, found none"});
            }
            std::string plain(line);
            plain += '\n';
            plain += lines[i + 1];
            auto key = PublicKey::decode(plain);
            if (!key) return std::unexpected(key_line_refusal(lines[i + 1], key.error(), number));
            found.push_back({std::move(*key), number});
            // Steps past the key line; read on its own it would be refused as a key line without
            // its comment.
            ++i;
            continue;
        }
        const auto decoded = decode_base64(line);
        if (decoded && decoded->starts_with(PLAIN_START)) {
            auto key = PublicKey::decode(*decoded);
            if (!key) {
                if (key.error().kind() == ErrorKind::OutOfMemory) {
                    return std::unexpected(Refusal{ErrorKind::OutOfMemory, number, {}});
                }
                // Wrapped at a multiple of 4 columns, the first line decodes alone to the start
                // of the text.
                if (const auto span = wrapped_span(lines, i)) {
                    return std::unexpected(Refusal{ErrorKind::InvalidEncoding, number,
                                                   wrapped_phrase(*span, line.size())});
                }
                const std::vector<std::string_view> inner = trimmed_lines(*decoded);
                Refusal refusal = inner.size() < 2
                                      ? Refusal{ErrorKind::InvalidEncoding, number,
                                                "expected the key line after the untrusted "
                                                "comment, found none"}
                                      : key_line_refusal(inner[1], key.error(), number);
                refusal.line = number;
                refusal.why = "the Base64 text decodes to a key text that is refused: " +
                              std::move(refusal.why);
                return std::unexpected(std::move(refusal));
            }
            found.push_back({std::move(*key), number});
            continue;
        }
        // Comes before the verdict on `decoded`, since a narrow first line may decode alone: 20
        // symbols give 15 bytes, fewer than the 18 of PLAIN_START, and decoded_mistake would call
        // them something else.
        if (const auto span = wrapped_span(lines, i)) {
            return std::unexpected(
                Refusal{ErrorKind::InvalidEncoding, number, wrapped_phrase(*span, line.size())});
        }
        if (decoded) {
            return std::unexpected(
                Refusal{ErrorKind::InvalidEncoding, number, decoded_mistake(*decoded)});
        }
        return std::unexpected(Refusal{ErrorKind::InvalidEncoding, number,
                                       "expected a line starting \"untrusted comment:\" or the "
                                       "Base64 of a whole key text, found neither"});
    }
    // Reached with an empty text or blank lines only, as a non-blank line either belongs to an
    // added key or ends the function.
    if (found.empty()) {
        return std::unexpected(
            Refusal{ErrorKind::InvalidEncoding, 0, "expected one or more public keys, found none"});
    }
    return found;
}

// An empty result means there is nothing to add. A text that already starts as plain text gets no
// hint, since the hints are about other forms given in its place.
std::string misuse_hint(std::string_view text, TextKind kind) {
    const std::string what = kind == TextKind::PublicKey ? "public key" : "signature";
    if (text.size() > MOST_HINTED_BYTES) return {};
    const std::string_view trimmed = utf8::trim_white_space(text);
    if (trimmed.empty() || trimmed.starts_with(PLAIN_START) || !utf8::is_utf8(trimmed)) return {};
    if (encodes_plain_text(trimmed)) {
        return "this is the Base64 encoding of a " + what +
               " text, as the command-line tool takes it: pass the plain text (its Base64 "
               "decoding)";
    }
    const std::vector<std::string_view> lines = trimmed_lines(trimmed);
    if (lines.size() > 1) {
        if (const auto span = wrapped_span(lines, 0); span && *span == lines.size()) {
            return "this is the Base64 encoding of a " + what + " text, wrapped over " +
                   std::to_string(*span) + " lines: pass the plain text (its Base64 decoding)";
        }
        return {};
    }
    if (looks_like_file_name(trimmed)) {
        return "this looks like a file name, not a " + what + " text: pass the file's content";
    }
    return {};
}

// Adds the hint to the message and leaves the kind as it is; the original error comes back if
// there is no hint or no memory for it.
Error with_misuse_hint(Error error, std::string_view text, TextKind kind) noexcept try {
    if (error.kind() != ErrorKind::InvalidEncoding) return error;
    const std::string hint = misuse_hint(text, kind);
    if (hint.empty()) return error;
    Error hinted = Error::with_message(error.kind(), error.message() + ": " + hint);
    // with_message does not throw when memory runs out but returns an OutOfMemory error, which the
    // change of kind reveals.
    return hinted.kind() == error.kind() ? hinted : error;
} catch (const std::bad_alloc&) {
    return error;
}

}  // namespace quillgate::key_text
