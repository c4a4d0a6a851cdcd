// StreamVerifier: the verification of a payload read in chunks, in memory that does not grow
// with the payload: BLAKE2b-512 over the chunks, then the two Ed25519 checks.
//
//     auto verifier = key.verify_stream(signature);  // UnexpectedKeyId, UnsupportedLegacyMode
//     if (!verifier) return std::unexpected(verifier.error());
//     while (/* more payload */) verifier->update(chunk);
//     return verifier->finalize();  // InvalidSignature, or verified: install
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "quillgate/blake2b.hpp"
#include "quillgate/error.hpp"

namespace quillgate {

class PublicKey;
class Signature;

// Made by PublicKey::verify_stream only. It refers to that key and that signature, which must
// outlive it and stay unchanged; it holds no other resource. It may be moved, and copied: a copy
// goes on from the same point independently. One verifier is used by one thread at a time;
// verifiers that share a key and a signature may run on different threads.
class StreamVerifier {
public:
    // Absorbs the next bytes of the payload, any length, zero included. Cannot fail; the verdict
    // depends only on the bytes, not on how they were cut into chunks.
    void update(std::span<const std::uint8_t> chunk) noexcept;
    // Gives the verdict on everything passed to update. Succeeds only when the signature over the
    // payload's digest and the global signature (which covers the trusted comment) both verify;
    // fails with InvalidSignature otherwise. Call it once, after the last update; the verifier
    // is spent afterwards.
    std::expected<void, Error> finalize();

private:
    friend class PublicKey;
    StreamVerifier(const PublicKey& key, const Signature& signature) noexcept
        : key_(&key), signature_(&signature), hasher_(BLAKE2B_OUTBYTES) {}
    const PublicKey* key_;
    const Signature* signature_;
    Blake2b hasher_;
};

}  // namespace quillgate
