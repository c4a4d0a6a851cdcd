// What a SecretKey holds, and the private entry points of the library and the program. Private
// to the build: never installed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quillgate/sign.hpp"

namespace quillgate::sign_detail {

// Lives in libsodium's guarded allocation (sodium_malloc: guard pages around it, locked against
// swapping where the system allows, wiped by sodium_free).
struct SecretKeyState {
    std::array<std::uint8_t, 8> key_id;
    // libsodium's form of the secret key: the 32-byte seed followed by the public key.
    std::array<std::uint8_t, 64> secret_key;
    std::array<std::uint8_t, 32> public_key;
};

// The cost of Argon2id: passes over the memory, and the memory in KiB.
struct KdfCost {
    std::uint32_t passes;
    std::uint32_t memory_kib;
};
// 3 passes over 256 MiB: about a second on a server core (bench/README.md).
inline constexpr KdfCost DEFAULT_KDF_COST{3, 262'144};
// The cheapest cost that libsodium allows; for tests, where the KDF is not under test.
inline constexpr KdfCost TEST_KDF_COST{1, 8};
// The most a file may ask for: 16 passes, 1 GiB (18 to 20 times the default's time, 11 to 12 s
// on a server core, and 1.05 GB of memory, four times the default's). The checksum is not keyed, so anyone can write a file that asks for more;
// beyond it, is_encrypted and decode fail with UnsupportedAlgorithm before any passphrase is
// asked for or any KDF runs.
inline constexpr KdfCost MAX_KDF_COST{16, 1'048'576};

struct SecretKeyInternals {
    static const SecretKeyState& state(const SecretKey& key) noexcept { return *key.state_; }
    static SecretKey make_key(
        std::unique_ptr<SecretKeyState, SecretKeyStateDeleter> state) noexcept {
        return SecretKey(std::move(state));
    }
    static SecretText make_text(std::string&& text) noexcept { return SecretText(std::move(text)); }
};

// A key from its seed and key id, as decode makes one from a file.
std::expected<SecretKey, SignError> key_from_seed(std::span<const std::uint8_t, 32> seed,
                                                  std::span<const std::uint8_t, 8> key_id) noexcept;
// SecretKey::encode with the KDF cost given: the program's, which is the default but in the
// tests' build of it.
std::expected<SecretText, SignError> encode_with_cost(const SecretKey& key,
                                                      std::string_view passphrase,
                                                      std::string_view comment,
                                                      KdfCost cost) noexcept;

// libsodium ready for use; false when it cannot start (no random source).
bool sodium_ready() noexcept;

// Wipes a string's whole buffer, capacity included, and empties it.
void wipe(std::string& text) noexcept;

}  // namespace quillgate::sign_detail
