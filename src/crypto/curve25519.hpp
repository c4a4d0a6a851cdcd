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

#include "crypto/uint128.hpp"

namespace quillgate::curve25519 {

// ---------------------------------------------------------------------------------------------
// Field elements
// ---------------------------------------------------------------------------------------------

inline constexpr std::uint64_t MASK51 = (std::uint64_t{1} << 51) - 1;

// An element of GF(p), p = 2^255 - 19, in radix 2^51, least significant limb first:
//   f = limb[0] + 2^51 limb[1] + 2^102 limb[2] + 2^153 limb[3] + 2^204 limb[4]  (mod p).
// The representation is redundant; only to_bytes yields the canonical value. Limb bounds:
//   tight: limbs 0, 1, 3, 4 < 2^51 and limb 2 <= 2^51. Made by mul, square, subtraction,
//          carry; from_bytes and the constants have every limb < 2^51.
//   loose: every limb < 2^53. Made by addition (of up to three tight values, or of a tight
//          value and a negation) and by negation of a tight value.
//   unreduced: every limb < 2^54. Made by the uncarried subtractions; only ever an operand
//          of mul or square.
// mul and square accept limbs < 2^54 (a hard limit: beyond it the 64-bit carries overflow);
// to_bytes is exact for limbs up to 2^62.
struct Fe {
    std::array<std::uint64_t, 5> limb;

    // Bits 0..254 of the little-endian integer; bit 255 is dropped and nothing is reduced,
    // so the nineteen values p..2^255-1 load as they are and act as their residues. Tight.
    static Fe from_bytes(std::span<const std::uint8_t, 32> s) noexcept;
    // The value reduced into [0, p), little-endian; bit 255 is always 0.
    std::array<std::uint8_t, 32> to_bytes() const noexcept;
    // Bit 0 of the canonical encoding: the canonical value is odd.
    bool is_negative() const noexcept;
    // The canonical value is 0.
    bool is_zero() const noexcept;
};

// Limbs of 2p, the bias that keeps a difference non-negative limb by limb.
inline constexpr Fe FE_2P{{(std::uint64_t{1} << 52) - 38, (std::uint64_t{1} << 52) - 2,
                           (std::uint64_t{1} << 52) - 2, (std::uint64_t{1} << 52) - 2,
                           (std::uint64_t{1} << 52) - 2}};
// Limbs of 4p, for subtracting a loose value.
inline constexpr Fe FE_4P{{(std::uint64_t{1} << 53) - 76, (std::uint64_t{1} << 53) - 4,
                           (std::uint64_t{1} << 53) - 4, (std::uint64_t{1} << 53) - 4,
                           (std::uint64_t{1} << 53) - 4}};

// Weak reduction. Input limbs < 2^63; the carries run 0 -> 4, fold 19 times the carry out of
// limb 4 into limb 0, and ripple once more into limbs 1 and 2. Limb 2 is left unmasked and
// may reach 2^51: the result is tight.
inline Fe carry(const Fe& f) noexcept {
    std::uint64_t h0 = f.limb[0], h1 = f.limb[1], h2 = f.limb[2], h3 = f.limb[3], h4 = f.limb[4];
    h1 += h0 >> 51;
    h2 += h1 >> 51;
    h3 += h2 >> 51;
    h4 += h3 >> 51;
    h0 = (h0 & MASK51) + 19 * (h4 >> 51);  // < 2^51 + 2^17
    h1 = (h1 & MASK51) + (h0 >> 51);       // <= 2^51
    h2 = (h2 & MASK51) + (h1 >> 51);       // <= 2^51
    return Fe{{h0 & MASK51, h1 & MASK51, h2, h3 & MASK51, h4 & MASK51}};
}

// Limb-wise sum, no carrying: two tight operands give limbs <= 2^52.
inline Fe operator+(const Fe& f, const Fe& g) noexcept {
    return Fe{{f.limb[0] + g.limb[0], f.limb[1] + g.limb[1], f.limb[2] + g.limb[2],
               f.limb[3] + g.limb[3], f.limb[4] + g.limb[4]}};
}

// f + 2p - g, then carry. Exact when g_i <= f_i + 2p_i for every limb, which a tight g (limbs
// <= 2^51 < 2p_i) always satisfies. Tight.
inline Fe operator-(const Fe& f, const Fe& g) noexcept {
    return carry(Fe{{f.limb[0] + FE_2P.limb[0] - g.limb[0], f.limb[1] + FE_2P.limb[1] - g.limb[1],
                     f.limb[2] + FE_2P.limb[2] - g.limb[2], f.limb[3] + FE_2P.limb[3] - g.limb[3],
                     f.limb[4] + FE_2P.limb[4] - g.limb[4]}});
}

// f + 2p - g without the carry pass, for a difference that is only multiplied or squared
// next: the products accept its limbs, so carrying first would change nothing. Exact when
// g_i <= f_i + 2p_i (a tight g or a negation); limbs < f_i + 2^52, unreduced for any loose f.
inline Fe sub_uncarried(const Fe& f, const Fe& g) noexcept {
    return Fe{{f.limb[0] + FE_2P.limb[0] - g.limb[0], f.limb[1] + FE_2P.limb[1] - g.limb[1],
               f.limb[2] + FE_2P.limb[2] - g.limb[2], f.limb[3] + FE_2P.limb[3] - g.limb[3],
               f.limb[4] + FE_2P.limb[4] - g.limb[4]}};
}

// f + 4p - g without the carry pass, for a loose g: exact when every g_i <= 2^53 - 76 (the
// smallest limb of 4p), such as an uncarried sum of two tight values. Limbs < f_i + 2^53,
// unreduced for f_i < 2^53.
inline Fe sub_loose_uncarried(const Fe& f, const Fe& g) noexcept {
    return Fe{{f.limb[0] + FE_4P.limb[0] - g.limb[0], f.limb[1] + FE_4P.limb[1] - g.limb[1],
               f.limb[2] + FE_4P.limb[2] - g.limb[2], f.limb[3] + FE_4P.limb[3] - g.limb[3],
               f.limb[4] + FE_4P.limb[4] - g.limb[4]}};
}

// 2p - f, no carrying; exact for a tight f. Loose (limbs < 2^52).
inline Fe operator-(const Fe& f) noexcept {
    return Fe{{FE_2P.limb[0] - f.limb[0], FE_2P.limb[1] - f.limb[1], FE_2P.limb[2] - f.limb[2],
               FE_2P.limb[3] - f.limb[3], FE_2P.limb[4] - f.limb[4]}};
}

namespace detail {

// The bound every operand of mul and square must keep: every limb < 2^54. Builds with
// QUILLGATE_CHECK_BOUNDS (debug, sanitizer and fuzz builds) check it on every product and stop
// the program at the first operand beyond it; other builds compile the check away.
inline constexpr std::uint64_t PRODUCT_OPERAND_BOUND = std::uint64_t{1} << 54;

#ifdef QUILLGATE_CHECK_BOUNDS
[[noreturn]] void product_operand_out_of_bounds(const Fe& f, const char* operation) noexcept;
#endif

inline void check_product_operand([[maybe_unused]] const Fe& f,
                                  [[maybe_unused]] const char* operation) noexcept {
#ifdef QUILLGATE_CHECK_BOUNDS
    for (const std::uint64_t limb : f.limb) {
        if (limb >= PRODUCT_OPERAND_BOUND) product_operand_out_of_bounds(f, operation);
    }
#endif
}

// The carry chain shared by mul and square. Columns t_i < 2^115 (inputs < 2^54), so every
// carry t_i >> 51 fits in 64 bits; the carry out of t4 is < 2^64 / 19 - 2^51, so r0 + 19 c
// fits too. Limb 2 receives the last carry unmasked: the result is tight.
inline Fe reduce_columns(U128 t0, U128 t1, U128 t2, U128 t3, U128 t4) noexcept {
    const std::uint64_t r0 = static_cast<std::uint64_t>(t0) & MASK51;
    t1 += static_cast<std::uint64_t>(t0 >> 51);
    const std::uint64_t r1 = static_cast<std::uint64_t>(t1) & MASK51;
    t2 += static_cast<std::uint64_t>(t1 >> 51);
    const std::uint64_t r2 = static_cast<std::uint64_t>(t2) & MASK51;
    t3 += static_cast<std::uint64_t>(t2 >> 51);
    const std::uint64_t r3 = static_cast<std::uint64_t>(t3) & MASK51;
    t4 += static_cast<std::uint64_t>(t3 >> 51);
    const std::uint64_t r4 = static_cast<std::uint64_t>(t4) & MASK51;
    const std::uint64_t c = static_cast<std::uint64_t>(t4 >> 51);

    std::uint64_t s0 = r0 + 19 * c;
    std::uint64_t s1 = r1 + (s0 >> 51);  // < 2^51 + 2^13
    s0 &= MASK51;
    const std::uint64_t s2 = r2 + (s1 >> 51);  // <= 2^51
    s1 &= MASK51;
    return Fe{{s0, s1, s2, r3, r4}};
}

}  // namespace detail

// The product f*g for limbs < 2^54. The factor 19 (2^255 = 19 mod p) goes on the 64-bit limb of
// g before the 128-bit product: 19 g_i < 2^59. Tight.
// Forced inline (and square too): left to itself GCC calls both out of line from the point
// formulas, and every product then pays a call and passes its limbs through memory.
[[gnu::always_inline]] inline Fe operator*(const Fe& f, const Fe& g) noexcept {
    detail::check_product_operand(f, "mul");
    detail::check_product_operand(g, "mul");
    const std::uint64_t f0 = f.limb[0], f1 = f.limb[1], f2 = f.limb[2], f3 = f.limb[3],
                        f4 = f.limb[4];
    const std::uint64_t g0 = g.limb[0], g1 = g.limb[1], g2 = g.limb[2], g3 = g.limb[3],
                        g4 = g.limb[4];
    const std::uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;

    const U128 t0 =
        mul64(f0, g0) + mul64(f1, g4_19) + mul64(f2, g3_19) + mul64(f3, g2_19) + mul64(f4, g1_19);
    const U128 t1 =
        mul64(f0, g1) + mul64(f1, g0) + mul64(f2, g4_19) + mul64(f3, g3_19) + mul64(f4, g2_19);
    const U128 t2 =
        mul64(f0, g2) + mul64(f1, g1) + mul64(f2, g0) + mul64(f3, g4_19) + mul64(f4, g3_19);
    const U128 t3 =
        mul64(f0, g3) + mul64(f1, g2) + mul64(f2, g1) + mul64(f3, g0) + mul64(f4, g4_19);
    const U128 t4 = mul64(f0, g4) + mul64(f1, g3) + mul64(f2, g2) + mul64(f3, g1) + mul64(f4, g0);
    return detail::reduce_columns(t0, t1, t2, t3, t4);
}

// f*f in fifteen products: cross terms doubled, folded terms times 38 = 2*19 (or 19 for a
// square), the small factor on one 64-bit limb (38 f_i < 2^60). Columns < 77 * 2^108 < 2^115.
// Tight, equal to f*f.
[[gnu::always_inline]] inline Fe square(const Fe& f) noexcept {
    detail::check_product_operand(f, "square");
    const std::uint64_t f0 = f.limb[0], f1 = f.limb[1], f2 = f.limb[2], f3 = f.limb[3],
                        f4 = f.limb[4];
    const std::uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1;
    const std::uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4, f3_38 = 38 * f3, f4_38 = 38 * f4;

    const U128 t0 = mul64(f0, f0) + mul64(f1, f4_38) + mul64(f2, f3_38);
    const U128 t1 = mul64(f0_2, f1) + mul64(f2, f4_38) + mul64(f3, f3_19);
    const U128 t2 = mul64(f0_2, f2) + mul64(f1, f1) + mul64(f3, f4_38);
    const U128 t3 = mul64(f0_2, f3) + mul64(f1_2, f2) + mul64(f4, f4_19);
    const U128 t4 = mul64(f0_2, f4) + mul64(f1_2, f3) + mul64(f2, f2);
    return detail::reduce_columns(t0, t1, t2, t3, t4);
}

// f squared n times in a row (n >= 1), as the exponent chains need. Tight.
inline Fe square_n(Fe f, int n) noexcept {
    for (int i = 0; i < n; ++i) f = square(f);
    return f;
}

// z^(p - 2), the inverse of a non-zero z; zero maps to zero. Tight.
Fe invert(const Fe& z) noexcept;
// z^((p - 5) / 8) = z^(2^252 - 3), the power behind square roots. Tight.
Fe pow_p58(const Fe& z) noexcept;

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
    r.x = sub_loose_uncarried(square(x + y), r.y);  // limbs < 2^51 + 2^53
    const Fe zz = square(z);
    r.t = sub_loose_uncarried(zz + zz, r.z);        // limbs < 2^52 + 2^53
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
