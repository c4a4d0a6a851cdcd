#include "lib/public_key.hpp"

#include "lib/signature.hpp"
#include "lib/stream_verifier.hpp"

namespace quillgate {

// Placeholders until the container and the verifier land: they refuse everything.
std::expected<PublicKey, Error> PublicKey::decode(std::string_view) {
    return std::unexpected(Error(ErrorKind::InvalidEncoding));
}

std::expected<StreamVerifier, Error> PublicKey::verify_stream(const Signature& signature) const {
    return StreamVerifier(*this, signature);
}

std::expected<void, Error> PublicKey::verify_ed25519(std::span<const std::uint8_t>,
                                                     const Signature&) const {
    return std::unexpected(Error(ErrorKind::InvalidSignature));
}

}  // namespace quillgate
