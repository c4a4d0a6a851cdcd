// Runs ed25519::verify a given number of times on the benchmark's input (a 64-byte message
// signed with libsodium at start-up), for instruction counts under callgrind:
//   valgrind --tool=callgrind --toggle-collect='quillgate::ed25519::verify*' ed25519_verify_loop 10
// then divide the collected total by 10.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "crypto/ed25519.hpp"

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
    if (sodium_init() < 0) return 2;
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(3 * i + 1);
    std::array<std::uint8_t, 64> message{};
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         secret_key.data());

    long accepted = 0;
    for (long i = 0; i < count; ++i) {
        accepted += quillgate::ed25519::verify(message, public_key, signature) ? 1 : 0;
    }
    std::printf("%ld of %ld accepted\n", accepted, count);
    return accepted == count ? 0 : 1;
}
