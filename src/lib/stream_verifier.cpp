#include "quillgate/stream_verifier.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "crypto/ed25519.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"

namespace quillgate {

std::expected<StreamVerifier, Error> PublicKey::verify_stream(const Signature& signature) const {
    // The key id is checked before the mode, so a legacy signature made by another key
    // reports the more useful UnexpectedKeyId.
    if (signature.key_id() != key_id_) return std::unexpected(Error(ErrorKind::UnexpectedKeyId));
    if (!signature.is_non_legacy()) return std::unexpected(Error(ErrorKind::UnsupportedLegacyMode));
    return StreamVerifier(*this, signature);
}

std::expected<void, Error> PublicKey::verify_ed25519(std::span<const std::uint8_t> message,
                                                     const Signature& signature) const {
    if (!ed25519::verify(message, key_, signature.signature()))
        return std::unexpected(Error(ErrorKind::InvalidSignature));

    // The global signature binds the trusted comment to this signature: it covers the 64
    // signature bytes directly followed by the comment text, with nothing in between.
    const std::string_view comment = signature.comment_text();
    std::vector<std::uint8_t> global_message(signature.signature().size() + comment.size());
    const auto after_signature =
        std::copy(signature.signature().begin(), signature.signature().end(), global_message.begin());
    std::copy(comment.begin(), comment.end(), after_signature);

    if (!ed25519::verify(global_message, key_, signature.global_signature()))
        return std::unexpected(Error(ErrorKind::InvalidSignature));
    return {};
}

void StreamVerifier::update(std::span<const std::uint8_t> chunk) noexcept { hasher_.update(chunk); }

std::expected<void, Error> StreamVerifier::finalize() {
    std::array<std::uint8_t, BLAKE2B_OUTBYTES> digest{};
    hasher_.finalize(digest);
    return key_->verify_ed25519(digest, *signature_);
}

}  // namespace quillgate
