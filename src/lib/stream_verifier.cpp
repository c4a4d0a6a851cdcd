#include "quillgate/stream_verifier.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/ed25519.hpp"
#include "lib/key_id_hex.hpp"
#include "lib/out_of_memory.hpp"
#include "lib/unverified_comment.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"

namespace quillgate {

namespace {

// The global signature binds the trusted comment to the signature: it covers the 64 signature
// bytes directly followed by the comment text, with nothing in between. Fails only when there
// is no memory for that message.
std::expected<bool, Error> global_signature_verifies(const ed25519::PreparedKey& key,
                                                     const Signature& signature,
                                                     std::string_view comment) noexcept {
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

// UnexpectedKeyId naming both key ids; the bare kind when memory for the message runs out, so
// that the verdict's kind never depends on memory.
Error wrong_key_id(const KeyId& expected, const Signature& signature) noexcept try {
    const Error error =
        Error::with_message(ErrorKind::UnexpectedKeyId,
                            Error(ErrorKind::UnexpectedKeyId).message() + ": expected key id " +
                                key_id_hex(expected) + ", found " + key_id_hex(signature.key_id()));
    return error.kind() == ErrorKind::UnexpectedKeyId ? error : Error(ErrorKind::UnexpectedKeyId);
} catch (const std::bad_alloc&) {
    return Error(ErrorKind::UnexpectedKeyId);
}

}  // namespace

std::expected<StreamVerifier, Error> PublicKey::verify_stream(
    const Signature& signature) const noexcept {
    // The key id is checked before the mode, so a legacy signature made by another key
    // reports the more useful UnexpectedKeyId.
    if (signature.key_id() != key_id_) return std::unexpected(wrong_key_id(key_id_, signature));
    if (!signature.is_non_legacy()) return std::unexpected(Error(ErrorKind::UnsupportedLegacyMode));
    // The key's point is recovered once here, for both signatures. A refused key fails the
    // global signature, and the verdict then looks no further.
    const std::string_view comment = unverified_comment_text(signature);
    std::string comment_copy;
    try {
        comment_copy = comment;
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory());
    }
    const std::optional<ed25519::PreparedKey> prepared = ed25519::prepare_key(key_);
    if (!prepared)
        return StreamVerifier(key_, {}, signature.signature(), false, std::move(comment_copy));
    const auto global_verified = global_signature_verifies(*prepared, signature, comment);
    if (!global_verified) return std::unexpected(global_verified.error());
    return StreamVerifier(key_, prepared->minus_x, signature.signature(), *global_verified,
                          std::move(comment_copy));
}

void StreamVerifier::update(std::span<const std::uint8_t> chunk) noexcept { hasher_.update(chunk); }

// Both checks must pass and their failures are not told apart: a changed payload, signature or
// trusted comment is InvalidSignature alike.
std::expected<Verified, Error> StreamVerifier::finalize() noexcept {
    std::array<std::uint8_t, BLAKE2B_OUTBYTES> digest{};
    hasher_.finalize(digest);
    const bool verified =
        std::exchange(global_signature_verified_, false) &&
        ed25519::verify(digest, ed25519::PreparedKey{key_, key_minus_x_}, signature_);
    if (!verified) return std::unexpected(Error(ErrorKind::InvalidSignature));
    return Verified(TrustedComment(std::move(comment_)));
}

// The policy is looked at only once the signatures have verified: a bad signature must never be
// mistaken for a refusal by the policy, which an updater may treat differently.
std::expected<Verified, Error> StreamVerifier::finalize(const Policy& policy) noexcept {
    auto verified = finalize();
    if (!verified) return verified;
    if (auto checked = verified->check(policy); !checked) return std::unexpected(checked.error());
    return verified;
}

}  // namespace quillgate
