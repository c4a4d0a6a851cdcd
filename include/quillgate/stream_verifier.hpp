// Streamed verification of a payload: BLAKE2b-512 over the chunks, then the two Ed25519 checks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "quillgate/blake2b.hpp"
#include "quillgate/error.hpp"

namespace quillgate {

class PublicKey;
class Signature;

class StreamVerifier {
public:
    // Absorbs the next bytes of the payload, any length, zero included. Cannot fail.
    void update(std::span<const std::uint8_t> chunk) noexcept;
    // Call once, after the last update. Fails with InvalidSignature.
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
