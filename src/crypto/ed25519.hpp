// Ed25519 signature verification (RFC 8032, section 5.1.7) with this tool's acceptance rules.
#pragma once

#include <cstdint>
#include <span>

namespace quillgate::ed25519 {

inline constexpr std::size_t PUBLIC_KEY_BYTES = 32;
inline constexpr std::size_t SIGNATURE_BYTES = 64;

// True when `signature` (R || S) is accepted for `message` under `public_key`.
bool verify(std::span<const std::uint8_t> message,
            std::span<const std::uint8_t, PUBLIC_KEY_BYTES> public_key,
            std::span<const std::uint8_t, SIGNATURE_BYTES> signature) noexcept;

}  // namespace quillgate::ed25519
