// The field GF(2^255 - 19) in radix 2^51: five 64-bit limbs, products of 64x64 -> 128 bits.
// The representation of targets with a 128-bit product (64-bit ones); the curve code
// (curve25519.hpp) names the one its target uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#ifdef QUILLGATE_CHECK_BOUNDS
#include <cstdio>
#include <cstdlib>
#endif

#include "crypto/bytes.hpp"
#include "crypto/uint128.hpp"

namespace quillgate::curve25519::radix51 {

inline constexpr std::size_t LIMBS = 5;
// Limb i holds bits OFFSET[i] .. OFFSET[i] + 50 of the value.
inline constexpr std::array<unsigned, LIMBS> WIDTH{51, 51, 51, 51, 51};
inline constexpr std::array<unsigned, LIMBS> OFFSET{0, 51, 102, 153, 204};
inline constexpr std::uint64_t MASK51 = (std::uint64_t{1} << 51) - 1;
// Every limb of an operand of mul and square is below 2^54 (see Fe).
inline constexpr std::array<std::uint64_t, LIMBS> PRODUCT_BOUND{
    std::uint64_t{1} << 54, std::uint64_t{1} << 54, std::uint64_t{1} << 54, std::uint64_t{1} << 54,
    std::uint64_t{1} << 54};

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
    static constexpr std::size_t limbs = LIMBS;
    static constexpr std::array<unsigned, LIMBS> width = WIDTH;
    static constexpr std::array<unsigned, LIMBS> offset = OFFSET;
    static constexpr std::array<std::uint64_t, LIMBS> product_bound = PRODUCT_BOUND;
    // The largest limb that to_bytes and is_zero take exactly.
    static constexpr std::uint64_t to_bytes_limb_max = std::uint64_t{1} << 62;

    std::array<std::uint64_t, 5> limb;

    // Bits 0..254 of the little-endian integer; bit 255 is dropped and nothing is reduced,
    // so the nineteen values p..2^255-1 load as they are and act as their residues. Tight.
    static constexpr Fe from_bytes(std::span<const std::uint8_t, 32> s) noexcept {
        // Limb i is bits 51i..51i+50: the word at byte 51i / 8, shifted by 51i mod 8.
        const auto word = [s](std::size_t at) { return bytes::load_le(s, at, 8); };
        return Fe{{word(0) & MASK51, (word(6) >> 3) & MASK51, (word(12) >> 6) & MASK51,
                   (word(19) >> 1) & MASK51, (word(24) >> 12) & MASK51}};
    }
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

// f + 4p - g for a loose g, for a difference that is only multiplied or squared next; the
// products accept it uncarried. Exact when every g_i <= 2^53 - 76 (the smallest limb of 4p),
// such as an uncarried sum of two tight values. Limbs < f_i + 2^53, unreduced for f_i < 2^53.
inline Fe sub_loose_for_product(const Fe& f, const Fe& g) noexcept {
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
inline constexpr std::uint64_t PRODUCT_OPERAND_BOUND = PRODUCT_BOUND[0];

#ifdef QUILLGATE_CHECK_BOUNDS
[[noreturn]] inline void product_operand_out_of_bounds(const Fe& f,
                                                       const char* operation) noexcept {
    std::fprintf(
        stderr,
        "curve25519: %s operand beyond the 2^54 limb bound: "
        "%#llx %#llx %#llx %#llx %#llx\n",
        operation, static_cast<unsigned long long>(f.limb[0]),
        static_cast<unsigned long long>(f.limb[1]), static_cast<unsigned long long>(f.limb[2]),
        static_cast<unsigned long long>(f.limb[3]), static_cast<unsigned long long>(f.limb[4]));
    std::abort();
}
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

inline std::array<std::uint8_t, 32> Fe::to_bytes() const noexcept {
    // One carry pass. The carry out of limb 1 (k) is held back for limb 2, which then holds
    // h2 + k <= 2^51 while the other limbs are < 2^51: h < 2^255 + 2^102 < 2p. Exact for input
    // limbs up to 2^62.
    std::uint64_t h1 = limb[1] + (limb[0] >> 51);
    std::uint64_t h2 = limb[2] + (h1 >> 51);
    std::uint64_t h3 = limb[3] + (h2 >> 51);
    std::uint64_t h4 = limb[4] + (h3 >> 51);
    std::uint64_t h0 = (limb[0] & MASK51) + 19 * (h4 >> 51);
    h1 = (h1 & MASK51) + (h0 >> 51);
    h0 &= MASK51;
    const std::uint64_t k = h1 >> 51;
    h1 &= MASK51;
    h2 &= MASK51;
    h3 &= MASK51;
    h4 &= MASK51;

    // s = h - p with borrows, in 64-bit two's complement; s4 keeps the sign of h - p, which is
    // within [-2^51, 0) when h < p and 0 otherwise (h - p < 2^102 + 19).
    std::uint64_t s0 = h0 - (MASK51 - 18);
    std::uint64_t s1 = h1 - MASK51 - (s0 >> 63);
    std::uint64_t s2 = h2 + k - MASK51 - (s1 >> 63);
    std::uint64_t s3 = h3 - MASK51 - (s2 >> 63);
    const std::uint64_t s4 = h4 - MASK51 - (s3 >> 63);
    s0 &= MASK51;
    s1 &= MASK51;
    s2 &= MASK51;
    s3 &= MASK51;

    // All ones when h < p: add p back so that the result is h, else keep h - p.
    const std::uint64_t mask = static_cast<std::uint64_t>(static_cast<std::int64_t>(s4) >> 51);
    std::uint64_t r0 = s0 + ((MASK51 - 18) & mask);
    std::uint64_t r1 = s1 + (MASK51 & mask) + (r0 >> 51);
    std::uint64_t r2 = s2 + (MASK51 & mask) + (r1 >> 51);
    std::uint64_t r3 = s3 + (MASK51 & mask) + (r2 >> 51);
    const std::uint64_t r4 = (s4 + (MASK51 & mask) + (r3 >> 51)) & MASK51;
    r0 &= MASK51;
    r1 &= MASK51;
    r2 &= MASK51;
    r3 &= MASK51;

    // Limb i fills bits 51i..51i+50 of the 255-bit value; bit 255 stays 0.
    std::array<std::uint8_t, 32> out;
    const std::span<std::uint8_t, 32> view{out};
    bytes::store_le64(view.subspan<0, 8>(), r0 | (r1 << 51));
    bytes::store_le64(view.subspan<8, 8>(), (r1 >> 13) | (r2 << 38));
    bytes::store_le64(view.subspan<16, 8>(), (r2 >> 26) | (r3 << 25));
    bytes::store_le64(view.subspan<24, 8>(), (r3 >> 39) | (r4 << 12));
    return out;
}

inline bool Fe::is_negative() const noexcept { return (to_bytes()[0] & 1) != 0; }

inline bool Fe::is_zero() const noexcept {
    const std::array<std::uint8_t, 32> s = to_bytes();
    std::uint8_t any = 0;
    for (const std::uint8_t byte : s) any |= byte;
    return any == 0;
}

}  // namespace quillgate::curve25519::radix51
