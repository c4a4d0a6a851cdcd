// Differential test against OpenSSL's Ed25519 on honest keys: random seeds and messages,
// honest signatures and single-bit changes of the signature and the message. OpenSSL's key
// policy differs from this verifier's for non-canonical and small-order keys, which the vector
// tests cover instead.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "crypto/ed25519.hpp"
#include "support/oracle.hpp"

namespace quillgate::ed25519 {
namespace {

using Key = std::array<std::uint8_t, 32>;
using Sig = std::array<std::uint8_t, 64>;

bool openssl_verifies(const std::vector<std::uint8_t>& message, const Key& key, const Sig& sig) {
    return test::openssl_ed25519_verify(key, message, sig);
}

void flip(std::uint8_t& byte, std::size_t bit) {
    byte = static_cast<std::uint8_t>(byte ^ (1u << bit));
}

TEST(Ed25519Differential, AgreesWithOpenSslOnHonestKeys) {
    std::mt19937_64 rng{40};
    for (int n = 0; n < 100; ++n) {
        std::array<std::uint8_t, 32> seed;
        for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
        const std::uint64_t length = rng() % (n % 10 == 0 ? 2000 : 130);
        std::vector<std::uint8_t> message(static_cast<std::size_t>(length));
        for (auto& b : message) b = static_cast<std::uint8_t>(rng());
        const Key key = test::ed25519_public_key(seed);
        const Sig sig = test::ed25519_sign(seed, message);
        SCOPED_TRACE("key " + std::to_string(n));

        ASSERT_TRUE(verify(message, key, sig));
        ASSERT_TRUE(openssl_verifies(message, key, sig));

        // Every bit of the signature for the first keys, a sample of bits for the rest.
        const std::size_t sig_flips = n < 4 ? 512 : 24;
        for (std::size_t k = 0; k < sig_flips; ++k) {
            const std::size_t bit = n < 4 ? k : static_cast<std::size_t>(rng() % 512);
            Sig changed = sig;
            flip(changed[bit / 8], bit % 8);
            ASSERT_EQ(verify(message, key, changed), openssl_verifies(message, key, changed))
                << "signature bit " << bit;
        }
        for (std::size_t k = 0; k < 8 && !message.empty(); ++k) {
            const std::size_t bit = static_cast<std::size_t>(rng() % (8 * message.size()));
            std::vector<std::uint8_t> changed = message;
            flip(changed[bit / 8], bit % 8);
            ASSERT_EQ(verify(changed, key, sig), openssl_verifies(changed, key, sig))
                << "message bit " << bit;
        }
    }
}

}  // namespace
}  // namespace quillgate::ed25519
