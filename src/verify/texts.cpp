/*
 * Turns key arguments and the content of a signature file into the library's objects, and turns
 * each rejection into a message that names the source and, where it can, the likely mistake. Keys
 * of every kind are gathered into one list and loaded together. Signature content is narrowed step
 * by step: binary data and empty text are refused, plain text is decoded directly, and anything
 * else must be one line of Base64 around a plain text. The line-by-line diagnosis runs only after
 * the library has refused a text, so it shapes the message and never the verdict.
 */
#include "verify/texts.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "lib/container_text.hpp"
#include "lib/key_text.hpp"
#include "lib/utf8.hpp"
#include "program/text.hpp"
#include "verify/files.hpp"

namespace quillgate::verify {

using program::quoted;

namespace {

constexpr std::string_view PLAIN_START = "untrusted comment:";
// The Base64 of PLAIN_START: 18 bytes, so exactly 24 symbols without padding. A decoded text
// that starts with it was encoded twice.
constexpr std::string_view ENCODED_PLAIN_START = "dW50cnVzdGVkIGNvbW1lbnQ6";
constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";
// The decoded sizes of the Base64 lines inside the texts.
constexpr std::size_t KEY_LINE_BYTES = 42;        // algorithm, key id, Ed25519 key
// 2 + 8 + 64 bytes, where the key line above is 2 + 8 + 32; the sizes tell a stray signature line
// from a stray key line.
constexpr std::size_t SIGNATURE_LINE_BYTES = 74;  // algorithm, key id, Ed25519 signature
constexpr std::size_t GLOBAL_SIGNATURE_BYTES = 64;

using key_text::decode_base64;
using key_text::is_base64_symbols;
using key_text::wrapped_span;

std::string_view trim(std::string_view text) noexcept { return utf8::trim_white_space(text); }

// A NUL byte is valid UTF-8, so it needs a test of its own.
bool is_binary(std::string_view content) noexcept {
    return content.find('\0') != content.npos || !utf8::is_utf8(content);
}

// The lines of a text by the texts' own line rule: split at line feeds, a carriage return
// before a line feed dropped, no empty line after a final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The result holds views, so the text passed in must outlive it.
    std::vector<std::string_view> lines;
    LineReader reader(text);
    while (const auto line = reader.next_line()) lines.push_back(*line);
    return lines;
}

// The status matters beyond the exit code: on Malformed, the caller goes on to check whether the
// two operands were swapped.
Failure malformed(const Source& source, std::string what) {
    return failure(ExitStatus::Malformed, source.name + ": " + std::move(what));
}

// What the decoded bytes of a one-line Base64 text are, when they are not a signature text: the
// mistakes that lead there, each with its fix. Empty when none is recognised.
std::string recognise_decoded(std::string_view decoded) {
    const auto starts_with_algorithm = [decoded] {
        return decoded.starts_with("Ed") || decoded.starts_with("ED");
    };
    if (decoded.starts_with(ENCODED_PLAIN_START)) {
        return "it is Base64-encoded twice; decode it once (base64 -d) and give that";
    }
    // Both the size and the algorithm letters must match, so that other data that happens to be 42
    // bytes long is not called a key.
    if (decoded.size() == KEY_LINE_BYTES && starts_with_algorithm()) {
        return "it is a public key's key line, not a signature";
    }
    if (decoded.size() == SIGNATURE_LINE_BYTES && starts_with_algorithm()) {
        return "it is the signature line of a signature text alone; give the whole text, all four "
               "lines, or its Base64 on one line (base64 -w0 SIGFILE)";
    }
    return {};
}

}  // namespace

// A guess from the first bytes, good enough for a hint but no proof of a signature. The caller
// passes at most 64 bytes; the longer of the two starts takes 24, so up to 40 bytes of leading
// white space still leave room for it.
bool looks_like_signature_start(std::string_view head) noexcept {
    head = trim(head);
    return head.starts_with(PLAIN_START) || head.starts_with(ENCODED_PLAIN_START);
}

std::expected<TrustedKeySet, Failure> trusted_key_set(const std::vector<std::string>& key_texts,
                                                      const std::vector<std::string>& key_files,
                                                      const std::optional<std::string>& key_dir) {
    std::vector<std::string> names;
    // Room for every key text, every key file and one directory, so no later push moves the names
    // already stored: two keys, one file and a directory make 2 + 1 + 1 = 4.
    names.reserve(key_texts.size() + key_files.size() + 1);
    std::vector<TrustedKeySet::Source> sources;
    for (std::size_t i = 0; i < key_texts.size(); ++i) {
        names.push_back(key_texts.size() > 1 ? "--key #" + std::to_string(i + 1) : "--key");
        sources.push_back({TrustedKeySet::Source::Kind::Text, key_texts[i], names.back()});
    }
    // "-": the keys come from standard input, read whole here.
    std::string standard_input;
    for (const std::string& path : key_files) {
        names.push_back("--key-file " + path);
        if (path == "-") {
            auto content = read_small_file(path, names.back());
            if (!content) return std::unexpected(content.error());
            standard_input = std::move(*content);
            sources.push_back({TrustedKeySet::Source::Kind::Text, standard_input, names.back()});
            continue;
        }
        sources.push_back({TrustedKeySet::Source::Kind::File, path, names.back()});
    }
    if (key_dir) {
        names.push_back("--key-dir " + *key_dir);
        sources.push_back({TrustedKeySet::Source::Kind::Directory, *key_dir, names.back()});
    }
    auto set = TrustedKeySet::load(sources);
    if (set) return std::move(*set);
    const Error& error = set.error();
    switch (error.kind()) {
        case ErrorKind::IoError: return std::unexpected(failure(ExitStatus::Io, error.message()));
        case ErrorKind::OutOfMemory:
            return std::unexpected(failure(ExitStatus::Io, "out of memory"));
        default: break;
    }
    std::string message = error.message();
    // A --key value that names a file: say which option takes one.
    for (std::size_t i = 0; i < key_texts.size(); ++i) {
        const std::string_view text = key_texts[i];
        // Key texts were pushed first, so names[i] belongs to key_texts[i]. This relies on the
        // library starting its message with the source's name; the colon keeps "--key #1" from
        // matching a message about "--key #10".
        if (message.starts_with(names[i] + ":") && key_text::looks_like_file_name(text)) {
            message = names[i] + " takes the key text itself, and " + quoted(text) +
                      " looks like a file name; write --key-file " + std::string(text);
        }
    }
    return std::unexpected(failure(ExitStatus::Malformed, std::move(message)));
}

namespace {

// Why Signature::decode refused a plain signature text, line by line.
std::string signature_text_problem(std::string_view text, const Error& error) {
    if (error.kind() == ErrorKind::UnsupportedAlgorithm) {
        return "the signature's algorithm is not Ed25519 (its signature line must start with \"ED\")";
    }
    // Asked before the lines are counted, since a key text, which has only two, would otherwise be
    // reported as a signature text with lines missing.
    if (PublicKey::decode(text)) {
        return "it holds a public key, not a signature; the arguments are PAYLOAD SIGNATURE-FILE "
               "and the key goes to --key or --key-file";
    }
    const auto lines = lines_of(text);
    // Also guards the indexing below, which reaches lines[3]. A text with more than four lines
    // passes on.
    if (lines.size() < 4) {
        return "a signature text has four lines, this one " + std::to_string(lines.size());
    }
    const auto decoded_size = [](std::string_view line) -> std::optional<std::size_t> {
        const auto decoded = decode_base64(line);
        if (!decoded) return std::nullopt;
        return decoded->size();
    };
    // An undecodable line yields no size, which equals no number, so it gets the same message as a
    // line of the wrong length.
    if (decoded_size(lines[1]) != SIGNATURE_LINE_BYTES) {
        return "line 2 must be the Base64 of the signature's " +
               std::to_string(SIGNATURE_LINE_BYTES) + " bytes, found " + quoted(lines[1]);
    }
    if (!lines[2].starts_with(TRUSTED_COMMENT_PREFIX)) {
        return "line 3 must start with \"trusted comment: \", found " + quoted(lines[2]);
    }
    if (decoded_size(lines[3]) != GLOBAL_SIGNATURE_BYTES) {
        return "line 4 must be the Base64 of the " + std::to_string(GLOBAL_SIGNATURE_BYTES) +
               "-byte global signature, found " + quoted(lines[3]);
    }
    // Reached when each line looks right by itself but the decoder still refused the text.
    return "the signature text is malformed";
}

std::expected<Signature, Failure> decode_signature(std::string_view text, const Source& source) {
    auto signature = Signature::decode(text);
    if (!signature) {
        return std::unexpected(malformed(source, signature_text_problem(text, signature.error())));
    }
    return std::move(*signature);
}

}  // namespace

std::expected<Signature, Failure> signature_in(std::string_view content, const Source& source) {
    if (is_binary(content)) {
        return std::unexpected(malformed(source, "not a signature: it holds binary data"));
    }
    const std::string_view text = trim(content);
    if (text.empty()) return std::unexpected(malformed(source, "the file is empty"));
    if (text.starts_with(PLAIN_START)) return decode_signature(text, source);

    const auto lines = key_text::trimmed_lines(text);
    // Wrapped Base64 is looked for before the one-line rule is applied, so that it gets advice of
    // its own, with the first line's length as the width. Lines that form no such span fall
    // through to the general message.
    if (lines.size() > 1 && is_base64_symbols(lines[0])) {
        if (const auto span = wrapped_span(lines, 0)) {
            return std::unexpected(
                malformed(source, key_text::wrapped_phrase(*span, lines[0].size())));
        }
    }
    if (!is_base64_symbols(text)) {
        return std::unexpected(
            malformed(source,
                      "neither a signature text (which starts with "
                      "\"untrusted comment:\") nor its Base64 on one line: found " +
                          quoted(text)));
    }
    // The right symbols are not enough: five of them, for example, cannot encode whole bytes.
    const auto decoded = decode_base64(text);
    if (!decoded) {
        return std::unexpected(
            malformed(source, "the file's text " + quoted(text) + " is not valid Base64"));
    }
    if (!decoded->starts_with(PLAIN_START)) {
        std::string mistake = recognise_decoded(*decoded);
        if (mistake.empty()) {
            mistake =
                "the Base64 text does not decode to a signature text (which starts with "
                "\"untrusted comment:\")";
        }
        return std::unexpected(malformed(source, mistake));
    }
    // Line numbers in a failure from here count the decoded text's lines, not the file's single
    // one.
    return decode_signature(*decoded, source);
}

}  // namespace quillgate::verify
