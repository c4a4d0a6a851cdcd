#include "crypto/ed25519.hpp"

namespace quillgate::ed25519 {

// Placeholder until the curve arithmetic lands: refuses everything.
bool verify(std::span<const std::uint8_t>, std::span<const std::uint8_t, PUBLIC_KEY_BYTES>,
            std::span<const std::uint8_t, SIGNATURE_BYTES>) noexcept {
    return false;
}

}  // namespace quillgate::ed25519
