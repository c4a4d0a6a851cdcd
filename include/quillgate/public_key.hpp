// The container public key: a two-line text (untrusted comment, Base64 key line).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "quillgate/error.hpp"

namespace quillgate {

class Signature;
class StreamVerifier;

using KeyId = std::array<std::uint8_t, 8>;

class PublicKey {
public:
    static std::expected<PublicKey, Error> decode(std::string_view text);

    // Starts a streamed verification; the verifier refers to *this and `signature`, which must
    // outlive it. Fails with UnexpectedKeyId, then UnsupportedLegacyMode.
    std::expected<StreamVerifier, Error> verify_stream(const Signature& signature) const;
    // Checks the signature over `message`, then the global signature. Fails with InvalidSignature.
    std::expected<void, Error> verify_ed25519(std::span<const std::uint8_t> message,
                                              const Signature& signature) const;

    const std::string& untrusted_comment() const noexcept { return untrusted_comment_; }
    const std::array<std::uint8_t, 2>& algorithm() const noexcept { return algorithm_; }
    const KeyId& key_id() const noexcept { return key_id_; }
    const std::array<std::uint8_t, 32>& key() const noexcept { return key_; }

private:
    PublicKey() = default;
    std::string untrusted_comment_;
    std::array<std::uint8_t, 2> algorithm_{};
    KeyId key_id_{};
    std::array<std::uint8_t, 32> key_{};
};

}  // namespace quillgate
