// StreamVerifier: the verification of a payload read in chunks, in memory that does not grow
// with the payload: BLAKE2b-512 over the chunks, then the Ed25519 checks.
//
//     auto verifier = key.verify_stream(signature);  // UnexpectedKeyId, UnsupportedLegacyMode
//     if (!verifier) return std::unexpected(verifier.error());
//     while (/* more payload */) verifier->update(chunk);
//     const auto verified = verifier->finalize(policy);  // InvalidSignature, or the policy's refusal
//     if (!verified) return std::unexpected(verified.error());
//     ... install; verified->trusted_comment() is authentic
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "quillgate/blake2b.hpp"
#include "quillgate/error.hpp"
#include "quillgate/policy.hpp"
#include "quillgate/trusted_comment.hpp"

namespace quillgate {

class PublicKey;
class Signature;

// Made by PublicKey::verify_stream only. It holds copies of the key and signature bytes and of
// the trusted comment that the verdict needs, so it refers to nothing: the key and the signature
// it was made from may go away at once
// (PublicKey::decode(text)->verify_stream(*Signature::decode(other)) is safe). It may be copied
// and moved freely (a copy copies the comment, so it may throw std::bad_alloc as copying a
// std::string does); a copy goes on from the same point independently. One verifier is used by
// one thread at a time.
class StreamVerifier {
public:
    // Absorbs the next bytes of the payload, any length, zero included. Cannot fail; the verdict
    // depends only on the bytes, not on how they were cut into chunks. The chunk is read during
    // the call only.
    void update(std::span<const std::uint8_t> chunk) noexcept;
    // Gives the verdict on everything passed to update: Verified, which carries the trusted
    // comment, only when the signature over the payload's digest and the global signature (which
    // covers the trusted comment) both verify; InvalidSignature otherwise. Allocates nothing.
    // Call it once, after the last update: it hands the comment over to the verdict, and any
    // later call fails with InvalidSignature.
    [[nodiscard]] std::expected<Verified, Error> finalize() noexcept;
    // The same, and then, only if both signatures verified, `policy` (see policy.hpp): its
    // refusal is FileNameMismatch, Rollback, Expired, MissingField or MalformedField. A bad
    // signature is always InvalidSignature, whatever the policy would have said.
    [[nodiscard]] std::expected<Verified, Error> finalize(const Policy& policy) noexcept;

private:
    friend class PublicKey;
    StreamVerifier(const std::array<std::uint8_t, 32>& key,
                   const std::array<std::uint8_t, 32>& key_minus_x,
                   const std::array<std::uint8_t, 64>& signature, bool global_signature_verified,
                   std::string comment) noexcept
        : key_(key),
          key_minus_x_(key_minus_x),
          signature_(signature),
          global_signature_verified_(global_signature_verified),
          comment_(std::move(comment)),
          hasher_(BLAKE2B_OUTBYTES) {}
    std::array<std::uint8_t, 32> key_;
    // The negated x coordinate of the key's point, recovered (a square root) for the global
    // signature and kept for the payload's; meaningful only when that signature verified.
    std::array<std::uint8_t, 32> key_minus_x_;
    std::array<std::uint8_t, 64> signature_;
    // The global signature covers only the signature and its trusted comment, not the payload,
    // so it is checked when the verifier is made and its outcome kept for the verdict. Cleared
    // by finalize, so that only one verdict can succeed.
    bool global_signature_verified_;
    // The comment text the global signature covers, copied when the verifier is made; given to
    // the verdict.
    std::string comment_;
    Blake2b hasher_;
};

}  // namespace quillgate
