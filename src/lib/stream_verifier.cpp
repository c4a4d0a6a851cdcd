#include "quillgate/stream_verifier.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <vector>

#include "crypto/ed25519.hpp"
#include "lib/out_of_memory.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"

namespace quillgate {

namespace {

// The global signature binds the trusted comment to the signature: it covers the 64 signature
// bytes directly followed by the comment text, with nothing in between. Fails only when there
// is no memory for that message.
std::expected<bool, Error> global_signature_verifies(const ed25519::PreparedKey& key,
                                                     const Signature& signature) noexcept {
    const std::string_view comment = signature.comment_text();
    std::vector<std::uint8_t> global_message;
    try {
        global_message.resize(signature.signature().size() + comment.size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory());
    }
    const auto after_signature =
        std::ranges::copy(signature.signature(), global_message.begin()).out;
    std::ranges::copy(comment, after_signature);
    return ed25519::verify(global_message, key, signature.global_signature());
}

}  // namespace

std::expected<StreamVerifier, Error> PublicKey::verify_stream(
    const Signature& signature) const noexcept {
    // The key id is checked before the mode, so a legacy signature made by another key
    // reports the more useful UnexpectedKeyId.
    if (signature.key_id() != key_id_) return std::unexpected(Error(ErrorKind::UnexpectedKeyId));
    if (!signature.is_non_legacy()) return std::unexpected(Error(ErrorKind::UnsupportedLegacyMode));
    // The key's point is recovered once here, for both signatures. A refused key fails the
    // global signature, and the verdict then looks no further.
    const std::optional<ed25519::PreparedKey> prepared = ed25519::prepare_key(key_);
    if (!prepared) return StreamVerifier(key_, {}, signature.signature(), false);
    const auto global_verified = global_signature_verifies(*prepared, signature);
    if (!global_verified) return std::unexpected(global_verified.error());
    return StreamVerifier(key_, prepared->minus_x, signature.signature(), *global_verified);
}

void StreamVerifier::update(std::span<const std::uint8_t> chunk) noexcept { hasher_.update(chunk); }

// Both checks must pass and their failures are not told apart: a changed payload, signature or
// trusted comment is InvalidSignature alike.
std::expected<void, Error> StreamVerifier::finalize() noexcept {
    std::array<std::uint8_t, BLAKE2B_OUTBYTES> digest{};
    hasher_.finalize(digest);
    if (!global_signature_verified_ ||
        !ed25519::verify(digest, ed25519::PreparedKey{key_, key_minus_x_}, signature_)) {
        return std::unexpected(Error(ErrorKind::InvalidSignature));
    }
    return {};
}

}  // namespace quillgate
