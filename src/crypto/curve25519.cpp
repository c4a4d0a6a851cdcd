#include "crypto/curve25519.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>

#include "crypto/bytes.hpp"
#include "crypto/curve25519_tables.hpp"

namespace quillgate::curve25519 {

// ---------------------------------------------------------------------------------------------
// Points
// ---------------------------------------------------------------------------------------------

GeP2 GeP2::identity() noexcept { return GeP2{Fe{}, FE_ONE, FE_ONE}; }

std::array<std::uint8_t, 32> GeP2::to_bytes() const noexcept {
    const Fe recip = invert_vartime(z);  // Z = 0 (never made by the complete formulas) gives 0
    const Fe x_affine = x * recip;
    std::array<std::uint8_t, 32> s = (y * recip).to_bytes();
    s[31] ^= static_cast<std::uint8_t>(x_affine.is_negative() ? 0x80 : 0x00);
    return s;
}

GeCached GeP3::to_cached() const noexcept {
    return GeCached{y + x, sub_uncarried(y, x), z, t * FE_D2};
}

std::optional<GeP3> GeP3::from_bytes_negate_vartime(std::span<const std::uint8_t, 32> s) noexcept {
    // x^2 = u / v with u = y^2 - 1 and v = d y^2 + 1; v is never 0, d being a non-square.
    const Fe y = Fe::from_bytes(s);
    const Fe yy = square(y);
    const Fe u = yy - FE_ONE;
    Fe v = yy * FE_D;
    v.limb[0] += 1;

    // Candidate root x = u (u v)^((p - 5) / 8); then v x^2 = +-u when u / v is a square and
    // +-sqrt(-1) u otherwise.
    Fe x = pow_p58(u * v) * u;
    const Fe vxx = square(x) * v;
    if (!(vxx - u).is_zero()) {
        if (!(vxx + u).is_zero()) return std::nullopt;  // y is not on the curve
        x = x * FE_SQRTM1;
    }

    // Keep the root whose parity differs from the sign bit: the negation of the encoded point.
    // For x = 0 both sign bits give the same point.
    const bool sign = (s[31] >> 7) != 0;
    if (x.is_negative() == sign) x = -x;
    return GeP3{x, y, FE_ONE, x * y};
}

// ---------------------------------------------------------------------------------------------
// Inversion by division steps
// ---------------------------------------------------------------------------------------------
//
// The division step of Bernstein and Yang on (eta, f, g) with f odd, eta = -delta:
//   eta < 0 and g odd:  (-eta - 1, g, (g - f) / 2)
//   g odd otherwise:    (eta - 1, f, (g + f) / 2)
//   g even:             (eta - 1, f, g / 2)
// From (-1, p, z) it keeps gcd(f, g) up to sign and reaches g = 0, f = +-1 within 739 steps for
// any 0 < z < p (their bound (49 d + 57) / 17 for d = 255 bits). The steps depend on the low
// bits only: 30 of them are decided on the low 30 bits of f and g, which yields a matrix T
// with 2^30 (f', g') = T (f, g), applied to the full f and g, and to d and e modulo p, where
// f = d z and g = e z (mod p) throughout. At the end z^-1 = d f.

namespace {

// Integers of up to 270 bits in radix 2^30: limbs 0 .. n - 2 in [0, 2^30), the top limb n - 1
// signed, the value sum limb[i] 2^(30 i).
constexpr std::size_t DIVSTEP_LIMBS = 9;
constexpr std::int64_t DIVSTEP_MASK = (std::int64_t{1} << 30) - 1;
using DivstepInt = std::array<std::int32_t, DIVSTEP_LIMBS>;

// p = 2^255 - 19 in these limbs; its top limb is 2^15 - 1.
constexpr DivstepInt DIVSTEP_P{static_cast<std::int32_t>(DIVSTEP_MASK - 18),
                               DIVSTEP_MASK,
                               DIVSTEP_MASK,
                               DIVSTEP_MASK,
                               DIVSTEP_MASK,
                               DIVSTEP_MASK,
                               DIVSTEP_MASK,
                               DIVSTEP_MASK,
                               (1 << 15) - 1};

// 19^-1 mod 2^30, by Newton's iteration x <- x (2 - 19 x) from 19, its own inverse mod 8.
constexpr std::uint32_t INV19 = [] {
    std::uint32_t x = 19;
    for (int i = 0; i < 4; ++i) x *= 2 - 19 * x;  // 3, 6, 12, 24, 48 correct bits
    return x & static_cast<std::uint32_t>(DIVSTEP_MASK);
}();
static_assert(((19 * INV19) & DIVSTEP_MASK) == 1);

// 2^30 (f', g') = (u f + v g, q f + r g); |u| + |v| <= 2^30 and |q| + |r| <= 2^30, as each step
// at most doubles a row's sum of magnitudes.
struct Transition {
    std::int64_t u, v, q, r;
};

// Thirty division steps from eta on the low 30 bits of f (odd) and g; returns the new eta.
// The arithmetic is modulo 2^32, where the low 30 - i bits of f and g are exact after i steps
// and the matrix, within +-2^30, is exact too.
int divsteps_30(int eta, std::uint32_t f, std::uint32_t g, Transition& t) noexcept {
    std::uint32_t u = 1, v = 0, q = 0, r = 1;
    int left = 30;
    for (;;) {
        // A run of even g: that many halvings at once.
        const int zeros = std::min(std::countr_zero(g), left);
        g >>= zeros;
        u <<= zeros;
        v <<= zeros;
        eta -= zeros;
        left -= zeros;
        if (left == 0) break;
        // g is odd. Swapping (f, g) for (g, -f) and negating eta turns the first case into the
        // second.
        if (eta < 0) {
            eta = -eta;
            const std::uint32_t f0 = f, u0 = u, v0 = v;
            f = g;
            g = 0u - f0;
            u = q;
            v = r;
            q = 0u - u0;
            r = 0u - v0;
        }
        // While eta stays >= 0 no step swaps, so the next m <= eta + 1 steps add w f to g for
        // the one w in [0, 2^m) that makes g + w f a multiple of 2^m: w = -g / f mod 2^m, with
        // f^-1 mod 2^6 = f (2 - f f) (odd f is its own inverse mod 8). m >= 1.
        const int m = std::min({eta + 1, left, 6});
        const std::uint32_t f_inverse = f * (2 - f * f);
        const std::uint32_t w = (0u - g * f_inverse) & ((std::uint32_t{1} << m) - 1);
        g = (g + w * f) >> m;
        q += w * u;
        r += w * v;
        u <<= m;
        v <<= m;
        eta -= m;
        left -= m;
        if (left == 0) break;
    }
    const auto as_signed = [](std::uint32_t x) {
        return std::int64_t{static_cast<std::int32_t>(x)};
    };
    t = Transition{as_signed(u), as_signed(v), as_signed(q), as_signed(r)};
    return eta;
}

// (f, g) <- T (f, g) / 2^30 on the first n limbs (both values of at most n limbs). The division
// is exact. Every column sum stays below 2^61: |u f_i + v g_i| <= 2^30 2^30, and the top limbs
// are within +-2^30 as the values never grow (|f'|, |g'| <= max(|f|, |g|)).
void apply_to_fg(DivstepInt& f, DivstepInt& g, std::size_t n, const Transition& t) noexcept {
    std::int64_t cf = t.u * f[0] + t.v * g[0];
    std::int64_t cg = t.q * f[0] + t.r * g[0];
    assert((cf & DIVSTEP_MASK) == 0 && (cg & DIVSTEP_MASK) == 0);
    cf >>= 30;
    cg >>= 30;
    for (std::size_t i = 1; i < n; ++i) {
        cf += t.u * f[i] + t.v * g[i];
        cg += t.q * f[i] + t.r * g[i];
        f[i - 1] = static_cast<std::int32_t>(cf & DIVSTEP_MASK);
        g[i - 1] = static_cast<std::int32_t>(cg & DIVSTEP_MASK);
        cf >>= 30;
        cg >>= 30;
    }
    f[n - 1] = static_cast<std::int32_t>(cf);
    g[n - 1] = static_cast<std::int32_t>(cg);
}

// (d, e) <- T (d, e) / 2^30 mod p, for d, e in (-2p, p), which the result keeps. A negative d
// or e gains p first (u p or v p in the sum, within (-p, p) then), so |u d + v e| < 2^30 p;
// then c p with c in [0, 2^30) is taken off to clear the low 30 bits: the sum lies in
// (-2^31 p, 2^30 p) before the division. With p = 2^255 - 19, k p is -19 k in limb 0 and
// k 2^15 in limb 8. Column sums stay below 2^61 (d_8, e_8 within [-2^16, 2^15)).
void apply_to_de(DivstepInt& d, DivstepInt& e, const Transition& t) noexcept {
    const bool d_negative = d[8] < 0, e_negative = e[8] < 0;
    std::int64_t kd = (d_negative ? t.u : 0) + (e_negative ? t.v : 0);
    std::int64_t ke = (d_negative ? t.q : 0) + (e_negative ? t.r : 0);
    std::int64_t cd = t.u * d[0] + t.v * e[0];
    std::int64_t ce = t.q * d[0] + t.r * e[0];
    // cd - 19 (kd - c) = 0 mod 2^30 for c = kd - cd / 19 mod 2^30.
    const auto low = [](std::int64_t x) { return static_cast<std::uint32_t>(x); };
    kd -= (low(kd) - low(cd) * INV19) & DIVSTEP_MASK;
    ke -= (low(ke) - low(ce) * INV19) & DIVSTEP_MASK;
    cd -= 19 * kd;
    ce -= 19 * ke;
    assert((cd & DIVSTEP_MASK) == 0 && (ce & DIVSTEP_MASK) == 0);
    cd >>= 30;
    ce >>= 30;
    for (std::size_t i = 1; i < DIVSTEP_LIMBS; ++i) {
        cd += t.u * d[i] + t.v * e[i];
        ce += t.q * d[i] + t.r * e[i];
        if (i == DIVSTEP_LIMBS - 1) {
            cd += kd * (std::int64_t{1} << 15);
            ce += ke * (std::int64_t{1} << 15);
        }
        d[i - 1] = static_cast<std::int32_t>(cd & DIVSTEP_MASK);
        e[i - 1] = static_cast<std::int32_t>(ce & DIVSTEP_MASK);
        cd >>= 30;
        ce >>= 30;
    }
    d[8] = static_cast<std::int32_t>(cd);
    e[8] = static_cast<std::int32_t>(ce);
}

// sign x + k p for sign = +-1 and a small k, with the limbs carried back into their ranges.
DivstepInt times_sign_plus_p(const DivstepInt& x, std::int64_t sign, std::int64_t k) noexcept {
    DivstepInt r;
    std::int64_t c = 0;
    for (std::size_t i = 0; i < DIVSTEP_LIMBS; ++i) {
        c += sign * x[i] + k * DIVSTEP_P[i];
        r[i] = static_cast<std::int32_t>(i + 1 < DIVSTEP_LIMBS ? c & DIVSTEP_MASK : c);
        c >>= 30;
    }
    return r;
}

}  // namespace

namespace detail {

std::array<std::uint8_t, 32> invert_canonical_vartime(
    std::span<const std::uint8_t, 32> z) noexcept {
    DivstepInt f = DIVSTEP_P;
    DivstepInt g{};
    {
        std::uint64_t acc = 0;
        unsigned bits = 0;
        std::size_t i = 0;
        for (const std::uint8_t byte : z) {
            acc |= std::uint64_t{byte} << bits;
            bits += 8;
            if (bits >= 30) {
                g[i++] = static_cast<std::int32_t>(acc & DIVSTEP_MASK);
                acc >>= 30;
                bits -= 30;
            }
        }
        g[i] = static_cast<std::int32_t>(acc);  // the top 16 bits: limb 8
    }
    DivstepInt d{};
    DivstepInt e{};
    e[0] = 1;

    // f and g shrink as the steps go: once both top limbs are 0 or -1 (their sign alone), the
    // limb below absorbs it and the updates cover one limb fewer.
    std::size_t n = DIVSTEP_LIMBS;
    int eta = -1;
    [[maybe_unused]] int batches = 0;
    for (;;) {
        bool g_zero = true;
        for (std::size_t i = 0; i < n; ++i) g_zero &= g[i] == 0;
        if (g_zero) break;
        assert(++batches <= 25);  // 739 steps at most
        Transition t;
        eta =
            divsteps_30(eta, static_cast<std::uint32_t>(f[0]), static_cast<std::uint32_t>(g[0]), t);
        apply_to_de(d, e, t);
        apply_to_fg(f, g, n, t);
        while (n > 1 && (f[n - 1] == 0 || f[n - 1] == -1) && (g[n - 1] == 0 || g[n - 1] == -1)) {
            f[n - 2] = static_cast<std::int32_t>(f[n - 2] + f[n - 1] * (std::int64_t{1} << 30));
            g[n - 2] = static_cast<std::int32_t>(g[n - 2] + g[n - 1] * (std::int64_t{1} << 30));
            --n;
        }
    }

    // f = +-1 and z^-1 = d f, within (-2p, 2p); for z = 0, f = p and d = 0.
    DivstepInt x = times_sign_plus_p(d, f[n - 1] < 0 ? -1 : 1, 0);
    if (x[8] < 0) x = times_sign_plus_p(x, 1, 2);
    const DivstepInt reduced = times_sign_plus_p(x, 1, -1);
    if (reduced[8] >= 0) x = reduced;

    // x in [0, p): 255 bits, limb 8 below 2^15.
    std::array<std::uint8_t, 32> out{};
    std::uint64_t acc = 0;
    unsigned bits = 0;
    std::size_t at = 0;
    for (const std::int32_t limb : x) {
        acc |= static_cast<std::uint64_t>(limb) << bits;
        bits += 30;
        for (; bits >= 8 && at < out.size(); bits -= 8, acc >>= 8) {
            out[at++] = static_cast<std::uint8_t>(acc);
        }
    }
    for (; at < out.size(); acc >>= 8) out[at++] = static_cast<std::uint8_t>(acc);
    return out;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Scalars and double-scalar multiplication
// ---------------------------------------------------------------------------------------------

void sc_reduce(std::span<std::uint8_t, 64> s) noexcept {
    // 2^252 = -(L - 2^252) mod L, and -(L - 2^252) in radix 2^21 is
    // 666643 + 470296 2^21 + 654183 2^42 - 997805 2^63 + 136657 2^84 - 683901 2^105.
    constexpr std::array<std::int64_t, 6> FOLD{666643, 470296, 654183, -997805, 136657, -683901};
    constexpr std::int64_t LIMB = std::int64_t{1} << 21;

    std::array<std::uint64_t, 8> words;
    for (std::size_t j = 0; j < 8; ++j) {
        words[j] = bytes::load_le64(bytes::word_at(std::span<const std::uint8_t, 64>{s}, 8 * j));
    }

    // Limb k holds bits 21k..21k+20; limb 23 holds the top 29 bits.
    std::array<std::int64_t, 24> l;
    for (std::size_t k = 0; k < 23; ++k) {
        const std::size_t bit = 21 * k, q = bit / 64, r = bit % 64;
        std::uint64_t v = words[q] >> r;
        if (r > 64 - 21) v |= words[q + 1] << (64 - r);
        l[k] = static_cast<std::int64_t>(v & static_cast<std::uint64_t>(LIMB - 1));
    }
    l[23] = static_cast<std::int64_t>(words[7] >> 35);

    // Limb k weighs 2^(21k) = 2^(21(k - 12)) 2^252: spread it over limbs k-12..k-7.
    const auto fold = [&l, &FOLD](std::size_t k) {
        for (std::size_t j = 0; j < 6; ++j) l[k - 12 + j] += l[k] * FOLD[j];
        l[k] = 0;
    };
    // Carry rounding to nearest: limb i ends in [-2^20, 2^20).
    const auto carry_round = [&l](std::size_t i) {
        const std::int64_t c = (l[i] + (LIMB >> 1)) >> 21;
        l[i + 1] += c;
        l[i] -= c * LIMB;
    };
    // Carry rounding down: limb i ends in [0, 2^21).
    const auto carry_floor = [&l](std::size_t i) {
        const std::int64_t c = l[i] >> 21;
        l[i + 1] += c;
        l[i] -= c * LIMB;
    };

    for (std::size_t k = 23; k >= 18; --k) fold(k);
    for (std::size_t i = 6; i <= 16; i += 2) carry_round(i);
    for (std::size_t i = 7; i <= 15; i += 2) carry_round(i);
    for (std::size_t k = 17; k >= 12; --k) fold(k);
    for (std::size_t i = 0; i <= 10; i += 2) carry_round(i);
    for (std::size_t i = 1; i <= 11; i += 2) carry_round(i);
    fold(12);
    for (std::size_t i = 0; i <= 11; ++i) carry_floor(i);
    fold(12);
    for (std::size_t i = 0; i <= 10; ++i) carry_floor(i);

    // Limbs 0..11 now each hold 21 bits: 252 bits, limb k at bit 21k.
    std::array<std::uint64_t, 4> packed{};
    for (std::size_t k = 0; k < 12; ++k) {
        const std::size_t bit = 21 * k, q = bit / 64, r = bit % 64;
        const auto v = static_cast<std::uint64_t>(l[k]);
        packed[q] |= v << r;
        if (r > 64 - 21) packed[q + 1] |= v >> (64 - r);
    }
    for (std::size_t j = 0; j < 4; ++j) bytes::store_le64(s.subspan(8 * j).first<8>(), packed[j]);
}

void GeP2::slide(std::span<std::int8_t, 256> r, std::span<const std::uint8_t, 32> a,
                 unsigned width) noexcept {
    assert(width >= 2 && width <= 8);
    const int bound = (1 << (width - 1)) - 1;
    for (std::size_t byte = 0; byte < 32; ++byte) {
        for (std::size_t bit = 0; bit < 8; ++bit) {
            r[8 * byte + bit] = static_cast<std::int8_t>((a[byte] >> bit) & 1);
        }
    }

    // Merge each later 1 bit within reach into the digit at i while the digit stays within
    // +-bound: adding first, else subtracting and carrying 1 upward. A bit fewer than `width`
    // places up can always be merged one way or the other (the digit is odd and the step at
    // most bound + 1), which leaves the zeros after each digit; one `width` places up never
    // can. The bits above the scalar's 253 absorb the carries.
    for (std::size_t i = 0; i < 256; ++i) {
        if (r[i] == 0) continue;
        for (std::size_t b = 1; b < width && i + b <= 255; ++b) {
            if (r[i + b] == 0) continue;
            const int step = r[i + b] << b;
            if (r[i] + step <= bound) {
                r[i] = static_cast<std::int8_t>(r[i] + step);
                r[i + b] = 0;
            } else if (r[i] - step >= -bound) {
                r[i] = static_cast<std::int8_t>(r[i] - step);
                for (std::size_t k = i + b; k < 256; ++k) {
                    if (r[k] == 0) {
                        r[k] = 1;
                        break;
                    }
                    r[k] = 0;
                }
            } else {
                break;
            }
        }
    }
}

GeP2 GeP2::double_scalarmult_vartime(std::span<const std::uint8_t, 32> a, const GeP3& A,
                                     std::span<const std::uint8_t, 32> b) noexcept {
    std::array<std::int8_t, 256> a_digits;
    std::array<std::int8_t, 256> b_digits;
    // A's odd multiples are made here, so its window is narrow; B's come from the built-in
    // table, whose 64 entries allow the 8-bit window and about one addition in nine bits.
    slide(a_digits, a, 5);
    slide(b_digits, b, 8);
    static_assert(BI.size() == 64);

    // a_table[i] = (2i + 1) A.
    std::array<GeCached, 8> a_table;
    a_table[0] = A.to_cached();
    const GeP3 a2 = A.to_p2().dbl().to_p3();
    for (std::size_t i = 1; i < 8; ++i) a_table[i] = (a2 + a_table[i - 1]).to_p3().to_cached();

    GeP2 acc = identity();
    int i = 255;
    while (i >= 0 && a_digits[static_cast<std::size_t>(i)] == 0 &&
           b_digits[static_cast<std::size_t>(i)] == 0)
        --i;

    // acc = sum of digit_j 2^j over the positions j > i handled so far.
    for (; i >= 0; --i) {
        const int da = a_digits[static_cast<std::size_t>(i)];
        const int db = b_digits[static_cast<std::size_t>(i)];
        GeCompleted sum = acc.dbl();
        if (da > 0) {
            sum = sum.to_p3() + a_table[static_cast<std::size_t>(da / 2)];
        } else if (da < 0) {
            sum = sum.to_p3() - a_table[static_cast<std::size_t>(-da / 2)];
        }
        if (db > 0) {
            sum = sum.to_p3() + BI[static_cast<std::size_t>(db / 2)];
        } else if (db < 0) {
            sum = sum.to_p3() - BI[static_cast<std::size_t>(-db / 2)];
        }
        acc = sum.to_p2();
    }
    return acc;
}

}  // namespace quillgate::curve25519
