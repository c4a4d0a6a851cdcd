#include "crypto/curve25519.hpp"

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
    const Fe recip = invert(z);  // Z = 0 (never made by the complete formulas) gives 0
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
