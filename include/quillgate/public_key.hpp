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
#include <string>
#include <string_view>

#include "quillgate/error.hpp"

namespace quillgate {

class Signature;
class StreamVerifier;

using KeyId = std::array<std::uint8_t, 8>;

// A decoded key is an immutable value: copy it, keep it for the program's life, and use it
// from several threads at once; it owns its bytes and refers to nothing. Copying one copies the
// untrusted comment and so may throw std::bad_alloc, as copying a std::string does.
class PublicKey {
public:
    // Decodes the plain key text (not its Base64-encoded form that the tool takes as an
    // argument). The text is read during the call only; the key owns copies of what it keeps.
    // Fails with InvalidEncoding for a malformed text, or one that is not UTF-8 (lines behind the
    // key line included, as the tool checks the whole text); with UnsupportedAlgorithm for a
    // well-formed text whose algorithm bytes are not "Ed" or "ED"; with OutOfMemory when
    // memory runs out. The key's algorithm bytes play no further
    // part: both verify alike. The key's curve point is only examined when a signature is
    // checked: an unusable key makes every signature fail with InvalidSignature.
    [[nodiscard]] static std::expected<PublicKey, Error> decode(std::string_view text) noexcept;

    // Starts a streamed verification of a payload against `signature`. Fails, before any payload
    // byte is seen, with UnexpectedKeyId when the signature's key id is not this key's, else with
    // UnsupportedLegacyMode when the signature is a legacy one, else with OutOfMemory when
    // memory runs out.
    // Lifetime: the verifier copies what it needs from *this and from `signature` and refers to
    // neither; both may be changed or destroyed while it is used, temporaries included.
    [[nodiscard]] std::expected<StreamVerifier, Error> verify_stream(
        const Signature& signature) const noexcept;

    // The fields, as decoded; each reference is valid while this key lives.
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
