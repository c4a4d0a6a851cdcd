// The container signature: a four-line text (untrusted comment, Base64 signature field,
// trusted comment line, Base64 global signature).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quillgate/error.hpp"
#include "quillgate/public_key.hpp"

namespace quillgate {

class Signature {
public:
    static std::expected<Signature, Error> decode(std::string_view text);

    const std::string& untrusted_comment() const noexcept { return untrusted_comment_; }
    // The whole trusted comment line, "trusted comment: " prefix included.
    const std::string& trusted_comment_line() const noexcept { return trusted_comment_line_; }
    // The comment text: the trusted comment line after its 17-byte prefix.
    std::string_view comment_text() const noexcept;
    const KeyId& key_id() const noexcept { return key_id_; }
    const std::array<std::uint8_t, 64>& signature() const noexcept { return signature_; }
    const std::array<std::uint8_t, 64>& global_signature() const noexcept { return global_signature_; }
    // Set for "ED" (signature over the BLAKE2b-512 digest), clear for legacy "Ed".
    bool is_non_legacy() const noexcept { return non_legacy_; }

private:
    Signature() = default;
    std::string untrusted_comment_;
    std::string trusted_comment_line_;
    KeyId key_id_{};
    std::array<std::uint8_t, 64> signature_{};
    std::array<std::uint8_t, 64> global_signature_{};
    bool non_legacy_ = false;
};

}  // namespace quillgate
