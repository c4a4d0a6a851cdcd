// Byte-order helpers shared by every primitive: little- and big-endian loads and stores of
// 64-bit words. Loads go through memcpy so that unaligned input is fine and the compiler
// emits a single move (plus a byte swap for big-endian) on x86-64.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace quillgate::bytes {

inline std::uint64_t load_le64(std::span<const std::uint8_t, 8> in) noexcept {
    std::uint64_t w;
    std::memcpy(&w, in.data(), sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    return w;
}

inline std::uint64_t load_be64(std::span<const std::uint8_t, 8> in) noexcept {
    std::uint64_t w;
    std::memcpy(&w, in.data(), sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    return w;
}

inline void store_le64(std::span<std::uint8_t, 8> out, std::uint64_t w) noexcept {
    if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
    std::memcpy(out.data(), &w, sizeof w);
}

inline void store_be64(std::span<std::uint8_t, 8> out, std::uint64_t w) noexcept {
    if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    std::memcpy(out.data(), &w, sizeof w);
}

// The `count` bytes (at most 8) at offset `at` as a little-endian integer, in a form that constant
// evaluation takes too (the field constants are made from their bytes at compile time);
// compilers turn it into one load.
template <std::size_t Extent>
constexpr std::uint64_t load_le(std::span<const std::uint8_t, Extent> in, std::size_t at,
                                std::size_t count) noexcept {
    std::uint64_t w = 0;
    for (std::size_t b = 0; b < count; ++b) w |= std::uint64_t{in[at + b]} << (8 * b);
    return w;
}

// The 8 bytes at offset `at` of a longer run, as a fixed-size view.
template <std::size_t Extent>
inline std::span<const std::uint8_t, 8> word_at(std::span<const std::uint8_t, Extent> in,
                                                std::size_t at) noexcept {
    return in.subspan(at).template first<8>();
}

}  // namespace quillgate::bytes
