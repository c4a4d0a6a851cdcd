// StreamVerifier: the verification of a payload read in chunks, in memory that does not grow
// with the payload: BLAKE2b-512 over the chunks, then the Ed25519 checks.
//
//     auto verifier = key.verify_stream(signature);  // UnexpectedKeyId, UnsupportedLegacyMode
//     if (!verifier) return std::unexpected(verifier.error());
//     while (/* more payload */) verifier->update(chunk);
//     return verifier->finalize();  // InvalidSignature, or verified: install
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "quillgate/blake2b.hpp"
#include "quillgate/error.hpp"

namespace quillgate {

class PublicKey;
class Signature;

// Made by PublicKey::verify_stream only. It holds copies of the key and signature bytes that
// the verdict needs, so it refers to nothing: the key and the signature it was made from may go
// away at once (PublicKey::decode(text)->verify_stream(*Signature::decode(other)) is safe). It
// holds no other resource and may be copied and moved freely, without allocating; a copy goes on
// from the same point independently. One verifier is used by one thread at a time.
class StreamVerifier {
public:
    // Absorbs the next bytes of the payload, any length, zero included. Cannot fail; the verdict
    // depends only on the bytes, not on how they were cut into chunks. The chunk is read during
    // the call only.
    void update(std::span<const std::uint8_t> chunk) noexcept;
    // Gives the verdict on everything passed to update. Succeeds only when the signature over the
    // payload's digest and the global signature (which covers the trusted comment) both verify;
    // fails with InvalidSignature otherwise. Allocates nothing. Call it once, after the last
    // update; the verifier is spent afterwards, and a second verdict means nothing.
    [[nodiscard]] std::expected<void, Error> finalize() noexcept;

private:
    friend class PublicKey;
    StreamVerifier(const std::array<std::uint8_t, 32>& key,
                   const std::array<std::uint8_t, 32>& key_minus_x,
                   const std::array<std::uint8_t, 64>& signature,
                   bool global_signature_verified) noexcept
        : key_(key), key_minus_x_(key_minus_x), signature_(signature),
          global_signature_verified_(global_signature_verified), hasher_(BLAKE2B_OUTBYTES) {}
    std::array<std::uint8_t, 32> key_;
    // The negated x coordinate of the key's point, recovered (a square root) for the global
    // signature and kept for the payload's; meaningful only when that signature verified.
    std::array<std::uint8_t, 32> key_minus_x_;
    std::array<std::uint8_t, 64> signature_;
    // The global signature covers only the signature and its trusted comment, not the payload,
    // so it is checked when the verifier is made and its outcome kept for the verdict.
    bool global_signature_verified_;
    Blake2b hasher_;
};

}  // namespace quillgate
