// Signature: the decoded signature text.
//
// The signature text has four lines: an untrusted comment; the strict Base64 of 74 bytes (the
// algorithm "ED", or "Ed" for a legacy signature, the signing key's 8-byte key id and the 64-byte
// Ed25519 signature); the trusted comment line, "trusted comment: " and the comment text; and
// the strict Base64 of the 64-byte global signature over the signature bytes followed by the
// comment text. Line ends as for the key text; lines behind the fourth are ignored.
//
// The untrusted comment is never authentic. The trusted comment is authentic only once both
// signatures have verified, so a Signature does not show it: StreamVerifier::finalize hands it
// out inside its successful verdict (Verified::trusted_comment), and nowhere else.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quillgate/error.hpp"
#include "quillgate/public_key.hpp"

namespace quillgate {

// A decoded signature is an immutable value, like PublicKey: it owns its bytes and refers to
// nothing; copying one copies its two comments and so may throw std::bad_alloc.
class Signature {
public:
    // Decodes the plain signature text (not its Base64-encoded form, the tool's signature file).
    // The text is read during the call only; the signature owns copies of what it keeps.
    // Fails with InvalidEncoding for a malformed text, or one that is not UTF-8 (lines behind the
    // fourth included, as the tool checks the whole text); with UnsupportedAlgorithm for a
    // well-formed text whose algorithm bytes are not "Ed" or "ED"; with OutOfMemory when memory
    // runs out. A legacy signature decodes (is_non_legacy() is false); PublicKey::verify_stream
    // refuses it.
    [[nodiscard]] static std::expected<Signature, Error> decode(std::string_view text) noexcept;

    // The fields, as decoded; each reference and view is valid while this signature lives.
    const std::string& untrusted_comment() const noexcept { return untrusted_comment_; }
    const KeyId& key_id() const noexcept { return key_id_; }
    const std::array<std::uint8_t, 64>& signature() const noexcept { return signature_; }
    const std::array<std::uint8_t, 64>& global_signature() const noexcept {
        return global_signature_;
    }
    // Set for "ED" (signature over the BLAKE2b-512 digest), clear for legacy "Ed".
    bool is_non_legacy() const noexcept { return non_legacy_; }

private:
    Signature() = default;
    std::string untrusted_comment_;
    // Kept whole, prefix included; read only by the verifier, which copies the comment text
    // into its verdict.
    std::string trusted_comment_line_;
    KeyId key_id_{};
    std::array<std::uint8_t, 64> signature_{};
    std::array<std::uint8_t, 64> global_signature_{};
    bool non_legacy_ = false;
};

}  // namespace quillgate
