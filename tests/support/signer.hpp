// Test-only fixture signer: produces container key and signature texts (and their encoded
// forms) for a payload, signing with OpenSSL's Ed25519 and hashing with OpenSSL's BLAKE2b-512.
// It is an independent producer of what the tool verifies and is never installed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/oracle.hpp"

namespace quillgate::test {

struct SignOptions {
    std::array<std::uint8_t, 32> seed{};          // Ed25519 private key seed
    std::array<std::uint8_t, 8> key_id{1, 2, 3, 4, 5, 6, 7, 8};
    // The key id written into the signature; defaults to key_id.
    std::optional<std::array<std::uint8_t, 8>> signature_key_id;
    bool legacy = false;  // "Ed": sign the payload itself, not its digest
    bool crlf = false;  // CR LF line ends in both texts
    std::string key_untrusted_comment = "untrusted comment: quillgate test key";
    std::string signature_untrusted_comment =
        "untrusted comment: signature from quillgate test key";
    std::string trusted_comment = "timestamp:1700000000\tfile:update.bin";
};

struct SignedFixture {
    std::string key_text;  // the two-line container public key text
    std::string signature_text;  // the four-line container signature text
    std::string encoded_key;  // Base64 of key_text (the tool's third argument)
    std::string encoded_signature;  // Base64 of signature_text (the signature file's content)
    std::array<std::uint8_t, 32> public_key{};
};

// Signs a payload held in memory.
SignedFixture sign_payload(std::span<const std::uint8_t> payload, const SignOptions& options);
// Signs a payload whose BLAKE2b-512 digest is known (for large files hashed in a stream).
// Not for legacy mode, which signs the payload itself.
SignedFixture sign_digest(const std::array<std::uint8_t, 64>& digest, const SignOptions& options);

}  // namespace quillgate::test
