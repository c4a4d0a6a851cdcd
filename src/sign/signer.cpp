#include <sodium.h>

#include <new>

#include "base64/base64.hpp"
#include "lib/container_text.hpp"
#include "lib/utf8.hpp"
#include "sign/secret_key_state.hpp"

namespace quillgate {

void Signer::update(std::span<const std::uint8_t> chunk) noexcept { hasher_.update(chunk); }

// The text is the one Signature::decode reads back: an untrusted comment naming the key, the
// Base64 of "ED" (a signature over the payload's BLAKE2b-512 digest), the key id and the
// signature of the digest, the trusted comment, and the Base64 of the global signature, which
// covers the signature bytes followed by the trusted comment text, with nothing between them.
std::expected<std::string, SignError> Signer::finalize(
    std::string_view trusted_comment) && noexcept {
    if (trusted_comment.find('\n') != std::string_view::npos || trusted_comment.ends_with('\r') ||
        !utf8::is_utf8(trusted_comment)) {
        return std::unexpected(SignError(SignErrorKind::InvalidComment));
    }
    std::array<std::uint8_t, BLAKE2B_OUTBYTES> digest;
    hasher_.finalize(digest);
    const auto& key = sign_detail::SecretKeyInternals::state(key_);

    std::array<std::uint8_t, 74> field;
    std::ranges::copy(ALGORITHM_NON_LEGACY, field.begin());
    std::ranges::copy(key.key_id, field.begin() + 2);
    crypto_sign_detached(&field[10], nullptr, digest.data(), digest.size(), key.secret_key.data());
    try {
        std::string global_message(reinterpret_cast<const char*>(&field[10]), 64);
        global_message.append(trusted_comment);
        std::array<std::uint8_t, 64> global_signature;
        crypto_sign_detached(global_signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(global_message.data()),
                             global_message.size(), key.secret_key.data());

        static constexpr char hex[] = "0123456789ABCDEF";
        std::string text = "untrusted comment: signature from quillgate secret key ";
        for (const std::uint8_t b : key.key_id) {
            text.push_back(hex[b >> 4]);
            text.push_back(hex[b & 15]);
        }
        text.push_back('\n');
        base64::encode_append(field, text);
        text.append("\ntrusted comment: ");
        text.append(trusted_comment);
        text.push_back('\n');
        base64::encode_append(global_signature, text);
        text.push_back('\n');
        return text;
    } catch (const std::bad_alloc&) {
        return std::unexpected(SignError(SignErrorKind::OutOfMemory));
    }
}

std::expected<std::string, SignError> encoded_text(std::string_view text) noexcept {
    try {
        std::string out;
        out.reserve(base64::encoded_length(text.size()));
        base64::encode_append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                              out);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(SignError(SignErrorKind::OutOfMemory));
    } catch (const std::length_error&) {
        return std::unexpected(SignError(SignErrorKind::OutOfMemory));
    }
}

namespace {

struct KindText {
    SignErrorKind kind;
    std::string_view name;
    std::string_view message;
};

// The one table of the kinds' names and sentences; the C interface reads it too.
constexpr KindText KIND_TEXTS[] = {
    {SignErrorKind::InvalidEncoding, "InvalidEncoding",
     "the secret key file is damaged or truncated, or is not a secret key file"},
    {SignErrorKind::UnsupportedAlgorithm, "UnsupportedAlgorithm",
     "the secret key file is of a format, algorithm or KDF cost that this version does not support"},
    {SignErrorKind::OutOfMemory, "OutOfMemory", "out of memory"},
    {SignErrorKind::WrongPassphrase, "WrongPassphrase",
     "the passphrase does not open this secret key"},
    {SignErrorKind::InvalidComment, "InvalidComment",
     "a comment must be UTF-8 on one line (no line feed, no carriage return at its end)"},
    {SignErrorKind::LibraryUnavailable, "LibraryUnavailable",
     "libsodium could not be initialised (no source of randomness)"},
};

const KindText& text_of(SignErrorKind kind) noexcept {
    for (const auto& entry : KIND_TEXTS) {
        if (entry.kind == kind) return entry;
    }
    return KIND_TEXTS[0];  // unreachable: every kind has its row
}

}  // namespace

std::string_view SignError::name() const noexcept { return text_of(kind_).name; }
std::string_view SignError::message() const noexcept { return text_of(kind_).message; }

}  // namespace quillgate
