// The field GF(2^255 - 19) in radix 2^25.5: ten 32-bit limbs, alternately of 26 and 25 bits,
// products of 32x32 -> 64 bits. The representation of targets without a 64x64 -> 128-bit
// product (i686, armhf, wasm32), where every product of the radix-2^51 form would take four.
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

namespace quillgate::curve25519::radix25_5 {

inline constexpr std::size_t LIMBS = 10;
// Limb i holds bits OFFSET[i] .. OFFSET[i] + WIDTH[i] - 1 of the value: 26 bits for the even
// limbs, 25 for the odd ones (255 bits in all).
inline constexpr std::array<unsigned, LIMBS> WIDTH{26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
inline constexpr std::array<unsigned, LIMBS> OFFSET{0, 26, 51, 77, 102, 128, 153, 179, 204, 230};
inline constexpr std::uint32_t MASK26 = (std::uint32_t{1} << 26) - 1;
inline constexpr std::uint32_t MASK25 = (std::uint32_t{1} << 25) - 1;
// Limb i of an operand of mul and square is below 2^(w_i + 2) (see Fe).
inline constexpr std::array<std::uint64_t, LIMBS> PRODUCT_BOUND{
    1u << 28, 1u << 27, 1u << 28, 1u << 27, 1u << 28,
    1u << 27, 1u << 28, 1u << 27, 1u << 28, 1u << 27};

// An element of GF(p), p = 2^255 - 19: f = sum of limb[i] 2^OFFSET[i] (mod p). Redundant; only
// to_bytes yields the canonical value. Limb bounds, with w_i = WIDTH[i]:
//   tight: limb i < 2^w_i, except limb 2 <= 2^26. Made by mul, square, subtraction, carry and
//          sub_loose_for_product; from_bytes and the constants have every limb < 2^w_i.
//   loose: limb i <= 3 2^w_i. Made by addition (of up to three tight values, or of a tight
//          value and a negation) and by negation of a tight value (limbs <= 2^(w_i + 1)).
//   unreduced: limb i < 2^(w_i + 2). Made by sub_uncarried of a minuend with limbs
//          <= 2^(w_i + 1) (a tight value or a sum of two); only ever an operand of mul or square.
// mul and square accept limb i < 2^(w_i + 2): every column of a product then stays below
// 2^63 (the largest, column 0, below 498 2^54 = 2^62.96), so four tight values are the most an
// operand may hold. That is half the headroom of radix 2^51, so the one difference the point
// formulas leave larger (a sum minus a loose value, plus 4p) is carried here: see
// sub_loose_for_product. to_bytes and carry accept limbs < 2^31.
struct Fe {
    static constexpr std::size_t limbs = LIMBS;
    static constexpr std::array<unsigned, LIMBS> width = WIDTH;
    static constexpr std::array<unsigned, LIMBS> offset = OFFSET;
    static constexpr std::array<std::uint64_t, LIMBS> product_bound = PRODUCT_BOUND;
    // The largest limb that to_bytes and is_zero take exactly.
    static constexpr std::uint64_t to_bytes_limb_max = (std::uint64_t{1} << 31) - 1;

    std::array<std::uint32_t, LIMBS> limb;

    // Bits 0..254 of the little-endian integer; bit 255 is dropped and nothing is reduced, so
    // the nineteen values p..2^255-1 load as they are and act as their residues. Each limb is
    // read from the four bytes at OFFSET[i] / 8, which hold its bits (shift + width <= 32).
    static constexpr Fe from_bytes(std::span<const std::uint8_t, 32> s) noexcept {
        Fe f{};
        for (std::size_t i = 0; i < LIMBS; ++i) {
            const std::uint64_t word = bytes::load_le(s, OFFSET[i] / 8, 4);
            f.limb[i] = static_cast<std::uint32_t>((word >> (OFFSET[i] % 8)) &
                                                   ((std::uint64_t{1} << WIDTH[i]) - 1));
        }
        return f;
    }
    // The value reduced into [0, p), little-endian; bit 255 is always 0.
    std::array<std::uint8_t, 32> to_bytes() const noexcept;
    // Bit 0 of the canonical encoding: the canonical value is odd.
    bool is_negative() const noexcept { return (to_bytes()[0] & 1) != 0; }
    // The canonical value is 0.
    bool is_zero() const noexcept {
        const std::array<std::uint8_t, 32> s = to_bytes();
        std::uint8_t any = 0;
        for (const std::uint8_t byte : s) any |= byte;
        return any == 0;
    }
};

namespace detail {

constexpr Fe multiple_of_p(std::uint32_t k) noexcept {
    Fe f{};
    for (std::size_t i = 0; i < LIMBS; ++i) f.limb[i] = k * ((std::uint32_t{1} << WIDTH[i]) - 1);
    f.limb[0] -= k * 18;  // p's limb 0 is 2^26 - 19
    return f;
}

}  // namespace detail

// Limbs of 2p (2^27 - 38, then 2^26 - 2 and 2^27 - 2 alternately), the bias that keeps a
// difference non-negative limb by limb, and of 4p, for subtracting a loose value.
inline constexpr Fe FE_2P = detail::multiple_of_p(2);
inline constexpr Fe FE_4P = detail::multiple_of_p(4);

// Weak reduction of limbs < 2^31: the carries run 0 -> 9, fold 19 times the carry out of limb
// 9 (< 2^7) into limb 0, and ripple once more into limbs 1 and 2. Limb 2 is left unmasked and
// may reach 2^26: the result is tight.
inline Fe carry(const Fe& f) noexcept {
    Fe h = f;
    for (std::size_t i = 0; i + 1 < LIMBS; ++i) {
        h.limb[i + 1] += h.limb[i] >> WIDTH[i];
        h.limb[i] &= (std::uint32_t{1} << WIDTH[i]) - 1;
    }
    h.limb[0] += 19 * (h.limb[9] >> 25);  // < 2^26 + 2^12
    h.limb[9] &= MASK25;
    h.limb[1] += h.limb[0] >> 26;  // <= 2^25
    h.limb[0] &= MASK26;
    h.limb[2] += h.limb[1] >> 25;  // <= 2^26
    h.limb[1] &= MASK25;
    return h;
}

// Limb-wise sum, no carrying: two tight operands give limbs <= 2^(w_i + 1).
inline Fe operator+(const Fe& f, const Fe& g) noexcept {
    Fe r;
    for (std::size_t i = 0; i < LIMBS; ++i) r.limb[i] = f.limb[i] + g.limb[i];
    return r;
}

// f + 2p - g, then carry. Exact when g_i <= f_i + 2p_i for every limb, which a tight g (limbs
// <= 2^w_i < 2p_i) always satisfies. Tight.
inline Fe operator-(const Fe& f, const Fe& g) noexcept {
    Fe r;
    for (std::size_t i = 0; i < LIMBS; ++i) r.limb[i] = f.limb[i] + FE_2P.limb[i] - g.limb[i];
    return carry(r);
}

// f + 2p - g without the carry pass, for a difference that is only multiplied or squared
// next. Exact when g_i <= f_i + 2p_i (a tight g or a negation); unreduced (limbs < 2^(w_i + 2))
// for f_i <= 2^(w_i + 1), which every caller keeps: its minuend is a tight value or a sum of
// two.
inline Fe sub_uncarried(const Fe& f, const Fe& g) noexcept {
    Fe r;
    for (std::size_t i = 0; i < LIMBS; ++i) r.limb[i] = f.limb[i] + FE_2P.limb[i] - g.limb[i];
    return r;
}

// f + 4p - g for a loose g, carried: uncarried, f + 4p alone would pass the products' bound.
// Exact when every g_i <= 4p_i (>= 2^(w_i + 2) - 76), which a loose g keeps. Tight.
inline Fe sub_loose_for_product(const Fe& f, const Fe& g) noexcept {
    Fe r;
    for (std::size_t i = 0; i < LIMBS; ++i) r.limb[i] = f.limb[i] + FE_4P.limb[i] - g.limb[i];
    return carry(r);
}

// 2p - f, no carrying; exact for a tight f. Loose (limbs <= 2^(w_i + 1)).
inline Fe operator-(const Fe& f) noexcept {
    Fe r;
    for (std::size_t i = 0; i < LIMBS; ++i) r.limb[i] = FE_2P.limb[i] - f.limb[i];
    return r;
}

namespace detail {

// The bound every operand of mul and square must keep, PRODUCT_BOUND. Builds with
// QUILLGATE_CHECK_BOUNDS check it on every product and stop the program at the first operand
// beyond it; other builds compile the check away.

#ifdef QUILLGATE_CHECK_BOUNDS
[[noreturn]] inline void product_operand_out_of_bounds(const Fe& f,
                                                       const char* operation) noexcept {
    std::fprintf(stderr, "curve25519: %s operand beyond the 2^(width + 2) limb bound:", operation);
    for (const std::uint32_t limb : f.limb)
        std::fprintf(stderr, " %#lx", static_cast<unsigned long>(limb));
    std::fprintf(stderr, "\n");
    std::abort();
}
#endif

inline void check_product_operand([[maybe_unused]] const Fe& f,
                                  [[maybe_unused]] const char* operation) noexcept {
#ifdef QUILLGATE_CHECK_BOUNDS
    for (std::size_t i = 0; i < LIMBS; ++i) {
        if (f.limb[i] >= PRODUCT_BOUND[i]) product_operand_out_of_bounds(f, operation);
    }
#endif
}

inline std::uint64_t mul32(std::uint32_t a, std::uint32_t b) noexcept {
    return std::uint64_t{a} * b;
}

// The carry chain shared by mul and square, on the ten columns (each < 2^63). The carry out of
// column 9 is < 2^38, so 19 times it plus limb 0 fits in 64 bits; limb 0 then carries at most
// 2^17 into limb 1, and limb 1 at most 1 into limb 2, which is left unmasked: tight.
inline Fe reduce_columns(std::uint64_t t0, std::uint64_t t1, std::uint64_t t2, std::uint64_t t3,
                         std::uint64_t t4, std::uint64_t t5, std::uint64_t t6, std::uint64_t t7,
                         std::uint64_t t8, std::uint64_t t9) noexcept {
    constexpr std::uint64_t m26 = MASK26, m25 = MASK25;
    t1 += t0 >> 26;
    t0 &= m26;
    t2 += t1 >> 25;
    t1 &= m25;
    t3 += t2 >> 26;
    t2 &= m26;
    t4 += t3 >> 25;
    t3 &= m25;
    t5 += t4 >> 26;
    t4 &= m26;
    t6 += t5 >> 25;
    t5 &= m25;
    t7 += t6 >> 26;
    t6 &= m26;
    t8 += t7 >> 25;
    t7 &= m25;
    t9 += t8 >> 26;
    t8 &= m26;
    t0 += 19 * (t9 >> 25);
    t9 &= m25;
    t1 += t0 >> 26;
    t0 &= m26;
    t2 += t1 >> 25;
    t1 &= m25;
    const auto n = [](std::uint64_t t) { return static_cast<std::uint32_t>(t); };
    return Fe{{n(t0), n(t1), n(t2), n(t3), n(t4), n(t5), n(t6), n(t7), n(t8), n(t9)}};
}

}  // namespace detail

// The product f*g for limb i < 2^(w_i + 2). Column k collects the products f_i g_j with
// i + j = k (weight 2^OFFSET[k]) and, times 19 (2^255 = 19 mod p), those with i + j = k + 10.
// Where i and j are both odd, OFFSET[i] + OFFSET[j] is one more than the column's offset, so
// the product counts twice: g_j is doubled first. The 19 goes on the sum of a column's high
// products (< 13 2^55), which keeps every term a 32x32 -> 64-bit product and the columns below
// 2^63. Written out column by column: the compilers keep the limbs in registers (or wasm
// locals) this way, where loops over arrays went through memory. Out of line, unlike radix
// 2^51's: inlined into the point formulas, the product's 35 live values made the wasm engines
// spill around every copy of it. Tight.
[[gnu::noinline]] inline Fe operator*(const Fe& f, const Fe& g) noexcept {
    detail::check_product_operand(f, "mul");
    detail::check_product_operand(g, "mul");
    constexpr auto m = detail::mul32;
    const std::uint32_t f0 = f.limb[0], f1 = f.limb[1], f2 = f.limb[2], f3 = f.limb[3],
                        f4 = f.limb[4], f5 = f.limb[5], f6 = f.limb[6], f7 = f.limb[7],
                        f8 = f.limb[8], f9 = f.limb[9];
    const std::uint32_t g0 = g.limb[0], g1 = g.limb[1], g2 = g.limb[2], g3 = g.limb[3],
                        g4 = g.limb[4], g5 = g.limb[5], g6 = g.limb[6], g7 = g.limb[7],
                        g8 = g.limb[8], g9 = g.limb[9];
    // The odd limbs of g doubled, for the products of two odd limbs (< 2^28).
    const std::uint32_t g1_2 = 2 * g1, g3_2 = 2 * g3, g5_2 = 2 * g5, g7_2 = 2 * g7, g9_2 = 2 * g9;
    const std::uint64_t t0 =
        m(f0, g0) + 19 * (m(f1, g9_2) + m(f2, g8) + m(f3, g7_2) + m(f4, g6) + m(f5, g5_2) +
                          m(f6, g4) + m(f7, g3_2) + m(f8, g2) + m(f9, g1_2));
    const std::uint64_t t1 = m(f0, g1) + m(f1, g0) +
                             19 * (m(f2, g9) + m(f3, g8) + m(f4, g7) + m(f5, g6) + m(f6, g5) +
                                   m(f7, g4) + m(f8, g3) + m(f9, g2));
    const std::uint64_t t2 = m(f0, g2) + m(f1, g1_2) + m(f2, g0) +
                             19 * (m(f3, g9_2) + m(f4, g8) + m(f5, g7_2) + m(f6, g6) + m(f7, g5_2) +
                                   m(f8, g4) + m(f9, g3_2));
    const std::uint64_t t3 =
        m(f0, g3) + m(f1, g2) + m(f2, g1) + m(f3, g0) +
        19 * (m(f4, g9) + m(f5, g8) + m(f6, g7) + m(f7, g6) + m(f8, g5) + m(f9, g4));
    const std::uint64_t t4 = m(f0, g4) + m(f1, g3_2) + m(f2, g2) + m(f3, g1_2) + m(f4, g0) +
                             19 * (m(f5, g9_2) + m(f6, g8) + m(f7, g7_2) + m(f8, g6) + m(f9, g5_2));
    const std::uint64_t t5 = m(f0, g5) + m(f1, g4) + m(f2, g3) + m(f3, g2) + m(f4, g1) + m(f5, g0) +
                             19 * (m(f6, g9) + m(f7, g8) + m(f8, g7) + m(f9, g6));
    const std::uint64_t t6 = m(f0, g6) + m(f1, g5_2) + m(f2, g4) + m(f3, g3_2) + m(f4, g2) +
                             m(f5, g1_2) + m(f6, g0) + 19 * (m(f7, g9_2) + m(f8, g8) + m(f9, g7_2));
    const std::uint64_t t7 = m(f0, g7) + m(f1, g6) + m(f2, g5) + m(f3, g4) + m(f4, g3) + m(f5, g2) +
                             m(f6, g1) + m(f7, g0) + 19 * (m(f8, g9) + m(f9, g8));
    const std::uint64_t t8 = m(f0, g8) + m(f1, g7_2) + m(f2, g6) + m(f3, g5_2) + m(f4, g4) +
                             m(f5, g3_2) + m(f6, g2) + m(f7, g1_2) + m(f8, g0) + 19 * (m(f9, g9_2));
    const std::uint64_t t9 = m(f0, g9) + m(f1, g8) + m(f2, g7) + m(f3, g6) + m(f4, g5) + m(f5, g4) +
                             m(f6, g3) + m(f7, g2) + m(f8, g1) + m(f9, g0);
    return detail::reduce_columns(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9);
}

namespace detail {

// f*f in fifty-five products: each cross term once with one limb doubled (twice where both
// limbs are odd), each square term with the odd limb doubled; then the columns of
// multiplication. Tight, equal to f*f.
[[gnu::always_inline]] inline Fe square_inline(const Fe& f) noexcept {
    check_product_operand(f, "square");
    constexpr auto m = detail::mul32;
    const std::uint32_t f0 = f.limb[0], f1 = f.limb[1], f2 = f.limb[2], f3 = f.limb[3],
                        f4 = f.limb[4], f5 = f.limb[5], f6 = f.limb[6], f7 = f.limb[7],
                        f8 = f.limb[8], f9 = f.limb[9];
    // Limbs doubled (< 2^29), and odd limbs doubled twice (< 2^29).
    const std::uint32_t f1_2 = 2 * f1, f2_2 = 2 * f2, f3_2 = 2 * f3, f4_2 = 2 * f4, f5_2 = 2 * f5,
                        f6_2 = 2 * f6, f7_2 = 2 * f7, f8_2 = 2 * f8, f9_2 = 2 * f9;
    const std::uint32_t f3_4 = 4 * f3, f5_4 = 4 * f5, f7_4 = 4 * f7, f9_4 = 4 * f9;
    const std::uint64_t t0 =
        m(f0, f0) + 19 * (m(f1, f9_4) + m(f2, f8_2) + m(f3, f7_4) + m(f4, f6_2) + m(f5, f5_2));
    const std::uint64_t t1 =
        m(f0, f1_2) + 19 * (m(f2, f9_2) + m(f3, f8_2) + m(f4, f7_2) + m(f5, f6_2));
    const std::uint64_t t2 =
        m(f0, f2_2) + m(f1, f1_2) + 19 * (m(f3, f9_4) + m(f4, f8_2) + m(f5, f7_4) + m(f6, f6));
    const std::uint64_t t3 =
        m(f0, f3_2) + m(f1, f2_2) + 19 * (m(f4, f9_2) + m(f5, f8_2) + m(f6, f7_2));
    const std::uint64_t t4 =
        m(f0, f4_2) + m(f1, f3_4) + m(f2, f2) + 19 * (m(f5, f9_4) + m(f6, f8_2) + m(f7, f7_2));
    const std::uint64_t t5 =
        m(f0, f5_2) + m(f1, f4_2) + m(f2, f3_2) + 19 * (m(f6, f9_2) + m(f7, f8_2));
    const std::uint64_t t6 =
        m(f0, f6_2) + m(f1, f5_4) + m(f2, f4_2) + m(f3, f3_2) + 19 * (m(f7, f9_4) + m(f8, f8));
    const std::uint64_t t7 =
        m(f0, f7_2) + m(f1, f6_2) + m(f2, f5_2) + m(f3, f4_2) + 19 * (m(f8, f9_2));
    const std::uint64_t t8 =
        m(f0, f8_2) + m(f1, f7_4) + m(f2, f6_2) + m(f3, f5_4) + m(f4, f4) + 19 * (m(f9, f9_2));
    const std::uint64_t t9 = m(f0, f9_2) + m(f1, f8_2) + m(f2, f7_2) + m(f3, f6_2) + m(f4, f5_2);
    return reduce_columns(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9);
}

}  // namespace detail

// f*f, out of line as mul is. Tight.
[[gnu::noinline]] inline Fe square(const Fe& f) noexcept { return detail::square_inline(f); }

// f squared n times in a row (n >= 1), as the exponent chains need: one loop around the
// squaring, so that the limbs stay in registers (wasm locals) from one squaring to the next
// instead of going through memory at every call. Tight.
[[gnu::noinline]] inline Fe square_n(Fe f, int n) noexcept {
    for (int i = 0; i < n; ++i) f = detail::square_inline(f);
    return f;
}

inline std::array<std::uint8_t, 32> Fe::to_bytes() const noexcept {
    // Two carry passes with the fold of limb 9's carry: after the first, limbs 1..9 fit their
    // widths and limb 0 is < 2^26 + 2^12; after the second, every limb fits (a carry out of
    // limb 9 there means limbs 1..9 rippled to 0, so limb 0 takes the 19). Then h < 2^255.
    std::array<std::uint32_t, LIMBS> h = limb;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i + 1 < LIMBS; ++i) {
            h[i + 1] += h[i] >> WIDTH[i];
            h[i] &= (std::uint32_t{1} << WIDTH[i]) - 1;
        }
        h[0] += 19 * (h[9] >> 25);
        h[9] &= MASK25;
    }
    // h >= p exactly when h + 19 reaches 2^255: q is that carry, found without branching.
    std::uint32_t q = (h[0] + 19) >> 26;
    for (std::size_t i = 1; i < LIMBS; ++i) q = (h[i] + q) >> WIDTH[i];
    // h - p = h + 19 - 2^255: add 19 q and drop bit 255.
    h[0] += 19 * q;
    for (std::size_t i = 0; i + 1 < LIMBS; ++i) {
        h[i + 1] += h[i] >> WIDTH[i];
        h[i] &= (std::uint32_t{1} << WIDTH[i]) - 1;
    }
    h[9] &= MASK25;

    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < LIMBS; ++i) {
        // Limb i fills bits OFFSET[i] .. OFFSET[i] + WIDTH[i] - 1; bit 255 stays 0.
        const std::uint64_t bits = std::uint64_t{h[i]} << (OFFSET[i] % 8);
        for (std::size_t b = 0; b < 5 && OFFSET[i] / 8 + b < 32; ++b) {
            out[OFFSET[i] / 8 + b] |= static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
    return out;
}

}  // namespace quillgate::curve25519::radix25_5
