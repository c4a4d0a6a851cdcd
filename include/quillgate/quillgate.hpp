// quillgate: decide whether an update payload was signed with the key that an updater embeds.
//
// This header brings in the whole public API:
//   PublicKey::decode, Signature::decode  the plain key and signature texts (public_key.hpp,
//                                         signature.hpp)
//   PublicKey::verify_stream              start a streamed verification (stream_verifier.hpp)
//   StreamVerifier::update, ::finalize    feed the payload in chunks, then get the verdict
//   Verified, TrustedComment              the successful verdict and its authenticated trusted
//                                         comment, parsed (policy.hpp, trusted_comment.hpp)
//   Policy                                the file name, rollback and age checks (policy.hpp)
//   TrustedKeySet, KeySetError            several trusted keys, for a key rotation, also from a
//                                         key file or directory (trusted_key_set.hpp)
//   Error, ErrorKind                      the failures (error.hpp)
//   Blake2b                               the BLAKE2b hasher that StreamVerifier uses
//
// Verifying a payload against the key and signature texts, and the policy:
//
//     std::expected<quillgate::Verified, quillgate::Error> verify(
//             std::FILE* payload, std::string_view key_text, std::string_view signature_text,
//             const quillgate::Policy& policy) {
//         const auto key = quillgate::PublicKey::decode(key_text);
//         if (!key) return std::unexpected(key.error());
//         const auto signature = quillgate::Signature::decode(signature_text);
//         if (!signature) return std::unexpected(signature.error());
//         auto verifier = key->verify_stream(*signature);  // keeps copies: refers to neither
//         if (!verifier) return std::unexpected(verifier.error());
//         std::array<std::uint8_t, 65536> chunk;
//         while (const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), payload))
//             verifier->update(std::span(chunk).first(count));
//         if (std::ferror(payload)) return std::unexpected(quillgate::Error::io(errno, "payload"));
//         return verifier->finalize(policy);  // the policy only after both signatures verified
//     }
//
// Lifetimes: every value of this API owns what it holds. Texts and chunks passed in are read
// during the call only; a verifier keeps copies of the key and signature bytes it needs, so
// neither has to outlive it. References and views returned by accessors are valid while the
// object they came from lives.
//
// Failures are returned as values (std::expected), never thrown; memory running out inside a
// call is the failure Error(ErrorKind::OutOfMemory). The only calls that throw are those that
// hand back a new std::string (Error::message, KeySetError::message) and the copies of a
// PublicKey, a Signature or a TrustedKeySet (which copy their comments): each throws
// std::bad_alloc when memory runs out, as std::string itself does.
// Every failure means: do not install the payload.
//
// The trusted comment is authentic only once both signatures have verified, so the API offers
// it only inside the successful verdict (Verified::trusted_comment); a Signature does not show
// it, under any name.
//
// The payload is accepted only when its BLAKE2b-512 digest carries a valid Ed25519 signature
// (RFC 8032, cofactorless, S below the group order, R compared byte for byte with the canonical
// encoding) by the key, and the global signature over the signature and the trusted comment
// verifies too. Needs C++23; link libquillgate.a (CMake: quillgate::quillgate; pkg-config:
// quillgate).
#pragma once

#include "quillgate/blake2b.hpp"
#include "quillgate/error.hpp"
#include "quillgate/policy.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "quillgate/trusted_comment.hpp"
#include "quillgate/trusted_key_set.hpp"
