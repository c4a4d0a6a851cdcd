/*
 * Forwards to the private key functions so that tests can fix the seed, key id and KDF cost, and
 * can sign a message directly with a key's secret.
 */
#include "sign/secret_key_test_access.hpp"

#include <sodium.h>

namespace quillgate::sign_detail {

std::expected<SecretKey, SignError> SecretKeyTestAccess::from_seed(
    std::span<const std::uint8_t, 32> seed, std::span<const std::uint8_t, 8> key_id) noexcept {
    return key_from_seed(seed, key_id);
}

// Makes a plain detached Ed25519 signature over the message as given, with nothing added. The
// length pointer is null because the signature always takes 64 bytes.
std::array<std::uint8_t, 64> SecretKeyTestAccess::sign_message(
    const SecretKey& key, std::span<const std::uint8_t> message) noexcept {
    std::array<std::uint8_t, 64> signature;
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         SecretKeyInternals::state(key).secret_key.data());
    return signature;
}

std::expected<SecretText, SignError> SecretKeyTestAccess::encode(const SecretKey& key,
                                                                 std::string_view passphrase,
                                                                 std::string_view comment,
                                                                 KdfCost cost) noexcept {
    return encode_with_cost(key, passphrase, comment, cost);
}

}  // namespace quillgate::sign_detail
