// Ed25519 signature verification (RFC 8032, section 5.1.7) with this tool's acceptance rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace quillgate::ed25519 {

inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;

// A public key this tool accepts, with the x coordinate of the negation of its point, so that
// several verifications under one key recover that point (a square root) only once. Made by
// prepare_key, or rebuilt field for field from one that it made.
struct PreparedKey {
    std::array<std::uint8_t, PUBLIC_KEY_BYTES> bytes;
    // -x of the key's point, canonical; y comes from `bytes`.
    std::array<std::uint8_t, 32> minus_x;
};

// The prepared form of `public_key`, or nothing when the key is refused: then no signature
// verifies under it.
std::optional<PreparedKey> prepare_key(
    std::span<const std::uint8_t, PUBLIC_KEY_BYTES> public_key) noexcept;

// True when `signature` (R || S) is accepted for `message` under the prepared key.
bool verify(std::span<const std::uint8_t> message, const PreparedKey& key,
            std::span<const std::uint8_t, SIGNATURE_BYTES> signature) noexcept;

// True when `signature` (R || S) is accepted for `message` under `public_key`.
bool verify(std::span<const std::uint8_t> message,
            std::span<const std::uint8_t, PUBLIC_KEY_BYTES> public_key,
            std::span<const std::uint8_t, SIGNATURE_BYTES> signature) noexcept;

}  // namespace quillgate::ed25519
