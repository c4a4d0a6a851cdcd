#include "quillgate/public_key.hpp"

#include <algorithm>
#include <new>

#include "base64/base64.hpp"
#include "lib/container_text.hpp"
#include "lib/key_text.hpp"
#include "lib/out_of_memory.hpp"
#include "lib/utf8.hpp"

namespace quillgate {

namespace {

// The decoded key line: algorithm (2 bytes), key id (8), Ed25519 public key (32).
constexpr std::size_t KEY_LINE_BYTES = 42;

}  // namespace

// Two lines: an untrusted comment of any content, then the Base64 key line. Lines behind the
// key line are ignored, but the whole text must be UTF-8, checked first: the tool refuses such
// a text before it parses it, and a program that links the library must not accept more.
// Every malformed text is InvalidEncoding; UnsupportedAlgorithm is reported only for an
// otherwise well-formed key.
// A refusal of the commonest mistakes (the encoded form, a file name) carries a hint.
std::expected<PublicKey, Error> PublicKey::decode(std::string_view text) noexcept {
    auto result = [text]() noexcept -> std::expected<PublicKey, Error> {
        try {
            if (!utf8::is_utf8(text)) return std::unexpected(Error(ErrorKind::InvalidEncoding));
            LineReader lines(text);
            const auto comment = lines.next_line();
            if (!comment) return std::unexpected(Error(ErrorKind::InvalidEncoding));
            const auto key_line = lines.next_line();
            if (!key_line) return std::unexpected(Error(ErrorKind::InvalidEncoding));

            const auto decoded = base64::Base64::decode_exact<KEY_LINE_BYTES>(*key_line);
            if (!decoded) return std::unexpected(Error(ErrorKind::InvalidEncoding));
            const std::span<const std::uint8_t, KEY_LINE_BYTES> fields(*decoded);

            const auto algorithm = fields.first<2>();
            if (!std::ranges::equal(algorithm, ALGORITHM_LEGACY) &&
                !std::ranges::equal(algorithm, ALGORITHM_NON_LEGACY)) {
                return std::unexpected(Error(ErrorKind::UnsupportedAlgorithm));
            }

            PublicKey key;
            std::ranges::copy(algorithm, key.algorithm_.begin());
            std::ranges::copy(fields.subspan<2, 8>(), key.key_id_.begin());
            std::ranges::copy(fields.subspan<10, 32>(), key.key_.begin());
            key.untrusted_comment_ = *comment;
            return key;
        } catch (const std::bad_alloc&) {
            return std::unexpected(out_of_memory());
        }
    }();
    if (!result) {
        return std::unexpected(
            key_text::with_misuse_hint(result.error(), text, key_text::TextKind::PublicKey));
    }
    return result;
}

}  // namespace quillgate
