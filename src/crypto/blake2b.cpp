#include "crypto/blake2b.hpp"

namespace quillgate {

// Placeholder until the hash lands.
Blake2b::Blake2b(std::size_t outlen) noexcept : digest_length_(outlen) {}
void Blake2b::update(std::span<const std::uint8_t>) noexcept {}
void Blake2b::finalize(std::span<std::uint8_t>) noexcept {}
void Blake2b::compress() noexcept {}

}  // namespace quillgate
