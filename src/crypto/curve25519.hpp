// Curve arithmetic for Ed25519 verification: the field GF(2^255 - 19), the points of
// edwards25519 in five coordinate forms with their 32-byte encoding, scalars modulo the group
// order L, and the joint double-scalar multiplication a*A + b*B.
//
// Every value this verifier handles is public (a key, a signature, a hash). The field
// operations are straight-line code; functions whose names end in _vartime branch on their
// data. Nothing here allocates: elements, points and tables are fixed-size values.
//
// The built-in constants (FE_ONE, FE_D, FE_D2, FE_SQRTM1 and the base-point table BI) live in
// curve25519_tables.hpp, which is generated and includes this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/field_radix25_5.hpp"
#include "crypto/field_radix51.hpp"

namespace quillgate::curve25519 {

// ---------------------------------------------------------------------------------------------
// Field elements
// ---------------------------------------------------------------------------------------------

// Two representations of GF(p), with the same operations and the same names:
//   radix51::Fe    five 51-bit limbs, products of 64x64 -> 128 bits (field_radix51.hpp);
//   radix25_5::Fe  ten limbs of 26 and 25 bits, products of 32x32 -> 64 bits
//                  (field_radix25_5.hpp), for targets without a 128-bit product.
// The target picks one as Fe: 64-bit targets radix 2^51 (through the portable 128-bit product
// where the compiler has none, or with QUILLGATE_PORTABLE_U128), 32-bit targets (i686, armhf,
// wasm32) radix 2^25.5, where every 128-bit product would be four 32-bit ones and their sums.
// Each header gives its own limb bounds; the point formulas below keep both.
#if UINTPTR_MAX > 0xffffffffu
namespace field = radix51;
#else
namespace field = radix25_5;
#endif
using field::carry;
using field::Fe;
using field::FE_2P;
using field::square;
using field::square_n;
using field::sub_loose_for_product;
using field::sub_uncarried;

// z^((p - 5) / 8) = z^(2^252 - 3), the power behind square roots: 251 squarings and 11
// multiplications. Tight.
template <typename F>
F pow_p58(const F& z) noexcept {
    F a = square(z);                      // z^2
    F b = square_n(a, 2) * z;             // z^9
    a = a * b;                            // z^11
    b = b * square(a);                    // z^(2^5 - 1)
    const F e10 = square_n(b, 5) * b;     // z^(2^10 - 1)
    F c = square_n(e10, 10) * e10;        // z^(2^20 - 1)
    c = square_n(c, 20) * c;              // z^(2^40 - 1)
    const F e50 = square_n(c, 10) * e10;  // z^(2^50 - 1)
    c = square_n(e50, 50) * e50;          // z^(2^100 - 1)
    c = square_n(c, 100) * c;             // z^(2^200 - 1)
    c = square_n(c, 50) * e50;            // z^(2^250 - 1)
    return square_n(c, 2) * z;            // z^(2^252 - 4 + 1)
}

namespace detail {

// The inverse modulo p of the canonical value z (z < p, little-endian), canonical; zero maps to
// zero. Branches on z.
std::array<std::uint8_t, 32> invert_canonical_vartime(std::span<const std::uint8_t, 32> z) noexcept;

}  // namespace detail

// The inverse of a non-zero z, for any limbs to_bytes takes; zero maps to zero. Tight.
// Variable time: division steps on the integers, in place of z^(p - 2).
template <typename F>
F invert_vartime(const F& z) noexcept {
    return F::from_bytes(detail::invert_canonical_vartime(z.to_bytes()));
}

// ---------------------------------------------------------------------------------------------
// Points of edwards25519: -x^2 + y^2 = 1 + d x^2 y^2
// ---------------------------------------------------------------------------------------------
//
// The unified formulas for extended coordinates with a = -1 are complete on this curve: no
// input needs a special case. Additions and doubling yield a GeCompleted, converted to GeP2
// (3 multiplications) when a doubling follows and to GeP3 (4) when an addition follows.

struct GeCompleted;
struct GeCached;
struct GePrecomp;
struct GeP3;

// Projective (X : Y : Z), the affine point (X/Z, Y/Z).
struct GeP2 {
    Fe x, y, z;

    // The neutral point (0 : 1 : 1).
    static GeP2 identity() noexcept;
    // Twice this point.
    GeCompleted dbl() const noexcept;
    // The RFC 8032 encoding: canonical y, the parity of x in bit 255.
    std::array<std::uint8_t, 32> to_bytes() const noexcept;

    // The signed-digit form of a scalar below 2^253 for a window of `width` bits (2..8): 256
    // digits r[i] weighing 2^i, each 0 or odd within +-(2^(width - 1) - 1), with at least
    // width - 1 zero digits after every non-zero one.
    static void slide(std::span<std::int8_t, 256> r, std::span<const std::uint8_t, 32> a,
                      unsigned width) noexcept;
    // a*A + b*B for the base point B; both scalars below 2^253. Branches on the digits.
    static GeP2 double_scalarmult_vartime(std::span<const std::uint8_t, 32> a, const GeP3& A,
                                          std::span<const std::uint8_t, 32> b) noexcept;
};

// Extended (X : Y : Z : T), the affine point (X/Z, Y/Z), with X*Y = Z*T.
struct GeP3 {
    Fe x, y, z, t;

    GeCached to_cached() const noexcept;
    GeP2 to_p2() const noexcept { return GeP2{x, y, z}; }

    // The negation -P of the point P that `s` encodes, or nothing when the low 255 bits hold
    // a y with no matching x. y is taken modulo p (y keeps the loaded limbs) and either sign
    // bit is accepted when x = 0. The returned x is a negation (loose). Branches on the data.
    static std::optional<GeP3> from_bytes_negate_vartime(
        std::span<const std::uint8_t, 32> s) noexcept;
};

// Completed ((X : Z), (Y : T)), the affine point (X/Z, Y/T). Its coordinates are sums and
// uncarried differences of tight and loose values, unreduced (limbs < 2^54): they only ever
// feed the products of to_p2 and to_p3, which accept them as they are.
struct GeCompleted {
    Fe x, y, z, t;

    // The two products with T come first, one after the other: GCC keeps T's limbs at hand
    // and spills less than in field order.
    GeP2 to_p2() const noexcept {
        GeP2 r;
        r.x = x * t;
        r.z = z * t;
        r.y = y * z;
        return r;
    }
    GeP3 to_p3() const noexcept {
        GeP3 r;
        r.x = x * t;
        r.z = z * t;
        r.y = y * z;
        r.t = x * y;
        return r;
    }
};

// A GeP3 prepared as the right operand of additions: Y + X (loose), Y - X (uncarried, limbs
// < 2^51 + 2^52), Z, 2d T. Y - X is only multiplied, so it needs no carry.
struct GeCached {
    Fe y_plus_x, y_minus_x, z, t2d;
};

// An affine point (Z = 1) prepared as a right operand: y + x, y - x, 2d x y.
struct GePrecomp {
    Fe y_plus_x, y_minus_x, xy2d;
};

// Doubling of (X : Y : Z): X' = 2XY = (X + Y)^2 - (X^2 + Y^2), Y' = Y^2 + X^2,
// Z' = Y^2 - X^2, T' = 2Z^2 - Z'. X may be loose (a decoded key), the squares are tight.
inline GeCompleted GeP2::dbl() const noexcept {
    // Each coordinate is stored as soon as its inputs exist, so that XX and YY are dead before
    // the other two squares, and GCC spills fewer of them to the stack.
    const Fe xx = square(x);
    const Fe yy = square(y);
    GeCompleted r;
    r.y = yy + xx;                                  // limbs <= 2^52
    r.z = sub_uncarried(yy, xx);                    // limbs < 2^51 + 2^52 <= 2^53 - 76
    r.x = sub_loose_for_product(square(x + y), r.y);  // limbs < 2^51 + 2^53
    const Fe zz = square(z);
    r.t = sub_loose_for_product(zz + zz, r.z);        // limbs < 2^52 + 2^53
    return r;
}

// The four mixed additions below take a left operand whose X is tight or a negation, so that
// Y - X is exact with the 2p bias. Their products are tight; with D <= 2^52 every coordinate
// of the result stays below 2^53: X3 = A - B < 2^51 + 2^52, Y3 = A + B <= 2^52,
// D + C <= 2^52 + 2^51, D - C < 2^53.

inline GeCompleted operator+(const GeP3& p, const GeCached& q) noexcept {
    const Fe a = (p.y + p.x) * q.y_plus_x;
    const Fe b = sub_uncarried(p.y, p.x) * q.y_minus_x;
    const Fe c = q.t2d * p.t;
    const Fe zz = p.z * q.z;
    const Fe d = zz + zz;
    return GeCompleted{sub_uncarried(a, b), a + b, d + c, sub_uncarried(d, c)};
}

// Adds the point with x negated: the roles of y_plus_x and y_minus_x swap, and so do the
// signs of C in Z and T.
inline GeCompleted operator-(const GeP3& p, const GeCached& q) noexcept {
    const Fe a = (p.y + p.x) * q.y_minus_x;
    const Fe b = sub_uncarried(p.y, p.x) * q.y_plus_x;
    const Fe c = q.t2d * p.t;
    const Fe zz = p.z * q.z;
    const Fe d = zz + zz;
    return GeCompleted{sub_uncarried(a, b), a + b, sub_uncarried(d, c), d + c};
}

inline GeCompleted operator+(const GeP3& p, const GePrecomp& q) noexcept {
    const Fe a = (p.y + p.x) * q.y_plus_x;
    const Fe b = sub_uncarried(p.y, p.x) * q.y_minus_x;
    const Fe c = q.xy2d * p.t;
    const Fe d = p.z + p.z;
    return GeCompleted{sub_uncarried(a, b), a + b, d + c, sub_uncarried(d, c)};
}

inline GeCompleted operator-(const GeP3& p, const GePrecomp& q) noexcept {
    const Fe a = (p.y + p.x) * q.y_minus_x;
    const Fe b = sub_uncarried(p.y, p.x) * q.y_plus_x;
    const Fe c = q.xy2d * p.t;
    const Fe d = p.z + p.z;
    return GeCompleted{sub_uncarried(a, b), a + b, sub_uncarried(d, c), d + c};
}

// ---------------------------------------------------------------------------------------------
// Scalars
// ---------------------------------------------------------------------------------------------

// The order of the base point, 2^252 + 27742317777372353535851937790883648493, little-endian.
inline constexpr std::array<std::uint8_t, 32> L{
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// Replaces the first 32 bytes of `s` (a 512-bit little-endian integer) with that integer
// modulo L, canonical; the last 32 bytes are left as they were.
void sc_reduce(std::span<std::uint8_t, 64> s) noexcept;

}  // namespace quillgate::curve25519
