// The unsigned 128-bit integer the field multiplication accumulates its columns in.
//
// GCC and Clang have `unsigned __int128` on 64-bit targets only. Elsewhere (armhf, i686) the
// product runs on PortableU128: two 64-bit halves, a 64x64 -> 128 product built from four
// 32x32 -> 64 products, and just the operations the carry chain needs. It gives the same
// results, bit for bit; QUILLGATE_PORTABLE_U128 selects it on 64-bit targets too, so that a
// native build can test it.
#pragma once

#include <cstdint>

namespace quillgate::curve25519 {

// Arithmetic modulo 2^128, as unsigned __int128 does it.
struct PortableU128 {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;

    // The low 64 bits.
    explicit constexpr operator std::uint64_t() const noexcept { return lo; }

    friend constexpr PortableU128 operator+(PortableU128 a, PortableU128 b) noexcept {
        const std::uint64_t low = a.lo + b.lo;
        return PortableU128{low, a.hi + b.hi + (low < a.lo ? 1u : 0u)};
    }
    constexpr PortableU128& operator+=(PortableU128 b) noexcept { return *this = *this + b; }
    constexpr PortableU128& operator+=(std::uint64_t b) noexcept {
        return *this = *this + PortableU128{b, 0};
    }

    // Shifts by 1..63 bits only: the carry chain shifts by 51. (A shift by 0 would shift the
    // high half right by 64, which is undefined.)
    friend constexpr PortableU128 operator>>(PortableU128 a, unsigned n) noexcept {
        return PortableU128{(a.lo >> n) | (a.hi << (64 - n)), a.hi >> n};
    }

    friend constexpr bool operator==(PortableU128, PortableU128) noexcept = default;
};

// a*b in full, from the four products of the 32-bit halves (each below 2^64). The middle
// column adds the high half of lo*lo and the low halves of both cross products: three values
// below 2^32, so it cannot overflow; its high half carries into the top.
constexpr PortableU128 mul64_portable(std::uint64_t a, std::uint64_t b) noexcept {
    constexpr std::uint64_t mask32 = 0xffffffff;
    const std::uint64_t a0 = a & mask32, a1 = a >> 32, b0 = b & mask32, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & mask32) + (p10 & mask32);
    return PortableU128{(middle << 32) | (p00 & mask32),
                        p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32)};
}

#if defined(__SIZEOF_INT128__) && !defined(QUILLGATE_PORTABLE_U128)
__extension__ using NativeU128 = unsigned __int128;
using U128 = NativeU128;
inline constexpr bool U128_IS_PORTABLE = false;
constexpr U128 mul64(std::uint64_t a, std::uint64_t b) noexcept { return static_cast<U128>(a) * b; }
#else
using U128 = PortableU128;
inline constexpr bool U128_IS_PORTABLE = true;
constexpr U128 mul64(std::uint64_t a, std::uint64_t b) noexcept { return mul64_portable(a, b); }
#endif

}  // namespace quillgate::curve25519
