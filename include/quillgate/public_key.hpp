// PublicKey: the decoded public key text, and the entry points of verification.
//
// The key text has two lines: an untrusted comment of any content, then the strict Base64 of
// 42 bytes: the algorithm "Ed" or "ED", an 8-byte key id and the 32-byte Ed25519 public key.
// Lines end at a line feed, with or without a carriage return before it; a final line feed is
// optional and lines behind the second are ignored. The untrusted comment is not signed by
// anything: never base a decision on it.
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

// A decoded key is an immutable value: copy it, keep it for the program's life, and use it
// from several threads at once; it owns its bytes and refers to nothing.
class PublicKey {
public:
    // Decodes the plain key text (not its Base64-encoded form that the tool takes as an
    // argument). Fails with InvalidEncoding for a malformed text; with UnsupportedAlgorithm for
    // a well-formed text whose algorithm bytes are not "Ed" or "ED". The key's algorithm bytes
    // play no further part: both verify alike. The key's curve point is only examined when a
    // signature is checked: an unusable key makes every signature fail with InvalidSignature.
    static std::expected<PublicKey, Error> decode(std::string_view text);

    // Starts a streamed verification of a payload against `signature`. Fails, before any payload
    // byte is seen, with UnexpectedKeyId when the signature's key id is not this key's, else with
    // UnsupportedLegacyMode when the signature is a legacy one.
    // Lifetime: the verifier refers to *this and to `signature` without copying them; both must
    // outlive it and stay unchanged while it is used.
    std::expected<StreamVerifier, Error> verify_stream(const Signature& signature) const;

    // Checks the signature's 64 signature bytes over `message` (for a streamed payload, its
    // BLAKE2b-512 digest), then its global signature over the signature bytes followed by the
    // trusted comment text. Fails with InvalidSignature when either does not verify; does not
    // look at the key ids or the mode, which verify_stream checks. StreamVerifier::finalize
    // calls it; call it directly only when the digest is already at hand.
    std::expected<void, Error> verify_ed25519(std::span<const std::uint8_t> message,
                                              const Signature& signature) const;

    // The fields, as decoded.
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
