// SHA-512 (FIPS 180-4), incremental. Allocation-free; the state is a fixed-size value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillgate::sha512 {

inline constexpr std::size_t BLOCK_BYTES = 128;
inline constexpr std::size_t DIGEST_BYTES = 64;
using Digest = std::array<std::uint8_t, DIGEST_BYTES>;

// The eight chaining words H0..H7; a new State holds the initial hash value.
struct State {
    std::array<std::uint64_t, 8> h;

    State() noexcept;
    // Compresses every whole 128-byte block at the front of `in`; returns in.size() % 128.
    std::size_t blocks(std::span<const std::uint8_t> in) noexcept;
};

class Hash {
public:
    Hash() noexcept = default;
    void update(std::span<const std::uint8_t> in) noexcept;
    // Call once; the hasher is spent afterwards.
    Digest finalize() noexcept;

private:
    State state_{};
    std::array<std::uint8_t, BLOCK_BYTES> buffer_{};
    std::size_t held_ = 0;        // 0..127 between calls
    std::uint64_t total_ = 0;     // bytes absorbed, modulo 2^64
};

// One-shot convenience.
Digest hash(std::span<const std::uint8_t> in) noexcept;

}  // namespace quillgate::sha512
