// The tests' and the fuzz target's hold on secret keys: keys from known seeds (the RFC 8032
// vectors), the Ed25519 signature of any message, and files encrypted at any KDF cost. Linked
// only into them, from a library of its own that is never installed: a program that links the
// installed libquillgate-sign.a cannot sign arbitrary bytes or lower the KDF cost.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quillgate/sign.hpp"
#include "sign/secret_key_state.hpp"

namespace quillgate::sign_detail {

struct SecretKeyTestAccess {
    static std::expected<SecretKey, SignError> from_seed(
        std::span<const std::uint8_t, 32> seed, std::span<const std::uint8_t, 8> key_id) noexcept;
    // The Ed25519 signature of any message (RFC 8032 PureEdDSA), by libsodium.
    static std::array<std::uint8_t, 64> sign_message(
        const SecretKey& key, std::span<const std::uint8_t> message) noexcept;
    static std::expected<SecretText, SignError> encode(const SecretKey& key,
                                                       std::string_view passphrase,
                                                       std::string_view comment,
                                                       KdfCost cost) noexcept;
};

}  // namespace quillgate::sign_detail
