// Scalars: L, sc_reduce against BIGNUM, the signed-digit recoding, and the double-scalar
// multiplication against a plain double-and-add. Also recomputes the generated constants.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crypto/curve25519.hpp"
#include "crypto/curve25519_reference.hpp"
#include "crypto/curve25519_tables.hpp"
#include "support/json.hpp"

namespace quillgate::curve25519 {
namespace {

using test::Bn;
using test::to_hex;

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;
using Digits = std::array<std::int8_t, 256>;

// The identity is (0, 1), so its encoding is y = 1 in little-endian bytes, with the sign bit of x
// clear: 01 followed by 31 zero bytes.
const std::string IDENTITY_ENCODING = "01" + std::string(62, '0');
const std::string BASE_ENCODING =
    "5866666666666666666666666666666666666666666666666666666666666666";

// L = 2^252 + 27742317777372353535851937790883648493. The decimal part is below 2^125, so bit 252
// is still clear and setting it adds exactly 2^252.
Bn bn_l() {
    Bn l = test::bn_dec("27742317777372353535851937790883648493");
    BN_set_bit(l.get(), 252);
    return l;
}

// Takes at most 64 hex digits, since the copy is bounded by the input and not by the 32-byte
// result. Shorter input leaves the high bytes zero.
Bytes32 bytes_of(std::string_view hex) {
    const std::vector<std::uint8_t> v = test::from_hex(hex);
    Bytes32 out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

// Writes n little-endian into the low 8 bytes and leaves the other 24 zero. For example 0x8001
// gives s[0] = 0x01 and s[1] = 0x80.
Bytes32 scalar_of(std::uint64_t n) {
    Bytes32 s{};
    for (std::size_t i = 0; i < 8; ++i) s[i] = static_cast<std::uint8_t>(n >> (8 * i));
    return s;
}

// A uniform scalar below L.
Bytes32 random_scalar(std::mt19937_64& rng) {
    Bytes64 wide;
    for (auto& b : wide) b = static_cast<std::uint8_t>(rng());
    // The reduction works in place and puts its result in the low 32 bytes. The upper half still
    // holds the random input, so only the first 32 bytes are copied out.
    sc_reduce(wide);
    Bytes32 s;
    std::copy_n(wide.begin(), 32, s.begin());
    return s;
}

// The negative of (x, y) is (-x, y). T stands for X Y / Z, so it has to change sign together with
// X or the point would no longer be consistent.
GeP3 negate(const GeP3& p) { return GeP3{-p.x, p.y, p.z, -p.t}; }

// The decoder returns the negated point, so a second negation gives back the point that was
// encoded.
GeP3 decode_point(std::string_view hex) {
    const std::optional<GeP3> minus = GeP3::from_bytes_negate_vartime(bytes_of(hex));
    if (!minus) throw std::runtime_error("not a point");
    return negate(*minus);
}

GeP3 base_point() { return decode_point(BASE_ENCODING); }

const GeP3 IDENTITY3{Fe{}, FE_ONE, FE_ONE, Fe{}};

// k P by plain double-and-add over the bits of k, most significant first.
GeP3 scalarmult_reference(const Bytes32& k, const GeP3& p) {
    // The addend stays the same for the whole loop, so its cached form is computed once.
    const GeCached addend = p.to_cached();
    GeP3 acc = IDENTITY3;
    // Leading zero bits only double the identity, which stays the identity. For k = 5 (binary 101)
    // the accumulator goes P, 2P, then 4P + P = 5P. The addition also holds for the identity and
    // for equal points, so no step needs a special case.
    for (int i = 255; i >= 0; --i) {
        acc = acc.to_p2().dbl().to_p3();
        if ((k[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1) acc = (acc + addend).to_p3();
    }
    return acc;
}

// One point has many projective forms that differ in Z. The encoding is the same for all of them,
// so results reached by different routes are compared through it.
std::string encode(const GeP3& p) { return to_hex(p.to_p2().to_bytes()); }
std::string encode(const GeP2& p) { return to_hex(p.to_bytes()); }

// The value sum r[i] 2^i of a digit string, as a BIGNUM (may be negative).
Bn digits_value(const Digits& r) {
    Bn value = test::bn_new();
    for (int i = 255; i >= 0; --i) {
        BN_lshift1(value.get(), value.get());
        const int d = r[static_cast<std::size_t>(i)];
        // The BIGNUM word functions take an unsigned word, so the sign of the digit picks addition
        // or subtraction.
        if (d > 0) BN_add_word(value.get(), static_cast<BN_ULONG>(d));
        if (d < 0) BN_sub_word(value.get(), static_cast<BN_ULONG>(-d));
    }
    return value;
}

TEST(Scalars, LIsTheGroupOrder) {
    EXPECT_EQ(to_hex(L), to_hex(test::bn_to_le<32>(bn_l().get())));
    // L B is the identity.
    EXPECT_EQ(encode(scalarmult_reference(L, base_point())), IDENTITY_ENCODING);
}

TEST(ScReduce, EdgeInputs) {
    const Bn l = bn_l();
    Bn l_plus_1 = test::bn_copy(l.get());
    BN_add_word(l_plus_1.get(), 1);
    Bn l_minus_1 = test::bn_copy(l.get());
    BN_sub_word(l_minus_1.get(), 1);
    Bn max = test::bn_new();
    BN_set_bit(max.get(), 512);
    BN_sub_word(max.get(), 1);
    const Bn zero = test::bn_new();
    Bn l_times_big = test::bn_copy(l.get());  // L 2^259, the largest multiple of L shifted
    // L lies just above 2^252, so L 2^259 lies between 2^511 and 2^512 and still fits the 64
    // bytes. One more shift would not fit, and bn_to_le would throw.
    BN_lshift(l_times_big.get(), l_times_big.get(), 259);

    const std::pair<const char*, const BIGNUM*> cases[] = {
        {"0", zero.get()},          {"L", l.get()},           {"L + 1", l_plus_1.get()},
        {"L - 1", l_minus_1.get()}, {"2^512 - 1", max.get()}, {"L 2^259", l_times_big.get()},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        Bytes64 s = test::bn_to_le<64>(value);
        const Bytes64 before = s;
        sc_reduce(s);
        const Bn expected = test::bn_mod(value, l.get());
        EXPECT_EQ(to_hex(std::span(s).first<32>()), to_hex(test::bn_to_le<32>(expected.get())));
        // Only the low half may be written; bytes 32 to 63 must keep their input values.
        EXPECT_TRUE(std::equal(s.begin() + 32, s.end(), before.begin() + 32));
    }
}

TEST(ScReduce, MatchesBignumOnRandomInputs) {
    std::mt19937_64 rng{20};
    const Bn l = bn_l();
    // The cases with n % 4 equal to 0 or 3 stay fully random, so they cover ordinary 512-bit
    // inputs.
    for (int n = 0; n < 2000; ++n) {
        Bytes64 s;
        for (auto& b : s) b = static_cast<std::uint8_t>(rng());
        if (n % 4 == 1) std::fill(s.begin() + 32, s.end(), 0);  // below 2^256
        if (n % 4 == 2) std::fill(s.begin() + 32, s.end(), 0xff);
        // The expected value is taken first, because sc_reduce overwrites its input.
        const Bn expected = test::bn_mod(test::bn_from_le(s).get(), l.get());
        sc_reduce(s);
        ASSERT_EQ(to_hex(std::span(s).first<32>()), to_hex(test::bn_to_le<32>(expected.get())));
    }
}

// One expected recoding: the sum of digit * 2^position equals the scalar. For example 255 is
// written as -1 + 2^8, with just two non-zero digits.
struct SlideCase {
    unsigned width;
    std::uint64_t scalar;
    std::vector<std::pair<int, int>> digits;  // (position, digit); the rest are 0
};

TEST(Slide, SmallScalarsAndTheTieBreak) {
    const SlideCase cases[] = {
        {5, 0, {}},
        {5, 1, {{0, 1}}},
        {5, 2, {{1, 1}}},
        {5, 15, {{0, 15}}},
        {5, 16, {{4, 1}}},
        {5, 17, {{0, -15}, {5, 1}}},  // adding 16 would pass 15: subtract and carry
        {5, 31, {{0, -1}, {5, 1}}},
        {5, 255, {{0, -1}, {8, 1}}},
        {8, 127, {{0, 127}}},
        {8, 129, {{0, -127}, {8, 1}}},  // adding 128 would pass 127
        {8, 255, {{0, -1}, {8, 1}}},
        {8, 0x8001, {{0, 1}, {15, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << ", scalar " << c.scalar);
        Digits expected{};
        for (const auto& [position, digit] : c.digits) {
            expected[static_cast<std::size_t>(position)] = static_cast<std::int8_t>(digit);
        }
        // The digits start uninitialised, so the comparison also requires slide to write all 256
        // positions, zeros included.
        Digits r;
        GeP2::slide(r, scalar_of(c.scalar), c.width);
        EXPECT_EQ(r, expected);
    }
}

// Every digit 0 or odd within the window's bound, width - 1 zeros after each non-zero digit,
// the value exact.
void expect_valid_digits(const Digits& r, const Bytes32& scalar, unsigned width) {
    // The bound is 15 for width 5 and 127 for width 8, the largest value an int8_t digit can hold.
    const int bound = (1 << (width - 1)) - 1;
    for (std::size_t i = 0; i < 256; ++i) {
        const int d = r[i];
        ASSERT_TRUE(d == 0 || (d % 2 != 0 && d >= -bound && d <= bound)) << "position " << i;
        if (d == 0) continue;
        for (std::size_t j = i + 1; j < i + width && j < 256; ++j)
            ASSERT_EQ(r[j], 0) << "after " << i;
    }
    ASSERT_EQ(BN_cmp(digits_value(r).get(), test::bn_from_le(scalar).get()), 0);
}

TEST(Slide, RecodesRandomScalarsExactly) {
    Bytes32 l_minus_1 = L;
    // L is odd, so its lowest byte is at least 1 and the subtraction needs no borrow.
    l_minus_1[0] = static_cast<std::uint8_t>(l_minus_1[0] - 1);
    for (const unsigned width : {5u, 8u}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        Digits r;
        GeP2::slide(r, l_minus_1, width);
        expect_valid_digits(r, l_minus_1, width);
        int highest = 255;
        while (r[static_cast<std::size_t>(highest)] == 0) --highest;
        // L - 1 is 2^252 plus a number below 2^125, so its top bit stands far from the others and
        // becomes a digit 1 of its own at position 252.
        EXPECT_EQ(highest, 252);

        std::mt19937_64 rng{21};
        for (int n = 0; n < 2000; ++n) {
            Bytes32 s = random_scalar(rng);
            // A scalar below L has a top byte of at most 0x10, so this makes the byte 0x1f and the
            // scalar larger than L. Such scalars can carry into position 253: 2^253 - 1 becomes -1
            // + 2^253.
            if (n % 3 == 0) s[31] = static_cast<std::uint8_t>(s[31] | 0x1f);  // up to 2^253 - 1
            GeP2::slide(r, s, width);
            expect_valid_digits(r, s, width);
        }
    }
}

TEST(DoubleScalarmult, EdgeScalars) {
    const GeP3 a = scalarmult_reference(scalar_of(7), base_point());
    const Bytes32 zero{};

    // The arguments are a, A, b and the result is a A + b B. With both scalars zero the limbs
    // themselves must match identity(), which is stricter than equal encodings, as those would
    // accept any non-zero Z.
    const GeP2 both_zero = GeP2::double_scalarmult_vartime(zero, a, zero);
    const GeP2 identity = GeP2::identity();
    EXPECT_EQ(both_zero.x.limb, identity.x.limb);
    EXPECT_EQ(both_zero.y.limb, identity.y.limb);
    EXPECT_EQ(both_zero.z.limb, identity.z.limb);

    EXPECT_EQ(encode(GeP2::double_scalarmult_vartime(scalar_of(1), a, zero)), encode(a));
    EXPECT_EQ(encode(GeP2::double_scalarmult_vartime(zero, a, scalar_of(1))), BASE_ENCODING);
    // Entry i of the table is (2i + 1) B, so the scalar 2i + 1 must reproduce it. The result is
    // projective and the table affine, hence the division by Z before comparing.
    for (std::size_t i = 0; i < BI.size(); ++i) {
        const GeP2 multiple = GeP2::double_scalarmult_vartime(zero, a, scalar_of(2 * i + 1));
        const Fe r = invert_vartime(multiple.z);
        const Fe x = multiple.x * r;
        const Fe y = multiple.y * r;
        EXPECT_EQ((y + x).to_bytes(), BI[i].y_plus_x.to_bytes()) << "entry " << i;
        EXPECT_EQ((y - x).to_bytes(), BI[i].y_minus_x.to_bytes()) << "entry " << i;
    }
}

TEST(DoubleScalarmult, MatchesDoubleAndAddForRandomScalars) {
    std::mt19937_64 rng{22};
    const GeP3 base = base_point();
    for (int n = 0; n < 60; ++n) {
        const Bytes32 a = random_scalar(rng);
        const Bytes32 b = random_scalar(rng);
        const GeP3 point = scalarmult_reference(random_scalar(rng), base);
        // Both products come from the plain double-and-add, which uses neither the digit recoding
        // nor the table BI.
        const GeP3 expected =
            (scalarmult_reference(a, point) + scalarmult_reference(b, base).to_cached()).to_p3();
        ASSERT_EQ(encode(GeP2::double_scalarmult_vartime(a, point, b)), encode(expected));
    }
}

// A point of order 8 (x != 0) and of order 4 (y = 0) take part exactly: nothing checks the
// order of A.
TEST(DoubleScalarmult, SmallOrderPointsAreComputedExactly) {
    std::mt19937_64 rng{23};
    const GeP3 base = base_point();
    for (const char* hex : {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
                            "0000000000000000000000000000000000000000000000000000000000000000",
                            "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
        const GeP3 small = decode_point(hex);
        // The order of each point divides 8, so a counts modulo 8 here and not modulo L. Since L
        // mod 8 = 5, replacing a by a + L would change the result; the recoding must therefore
        // keep a exact as an integer.
        EXPECT_EQ(encode(scalarmult_reference(scalar_of(8), small)), IDENTITY_ENCODING) << hex;
        for (int n = 0; n < 10; ++n) {
            const Bytes32 a = random_scalar(rng);
            const Bytes32 b = random_scalar(rng);
            const GeP3 expected =
                (scalarmult_reference(a, small) + scalarmult_reference(b, base).to_cached())
                    .to_p3();
            ASSERT_EQ(encode(GeP2::double_scalarmult_vartime(a, small, b)), encode(expected))
                << hex;
        }
    }
}

// The generated constants, recomputed with this arithmetic.
TEST(GeneratedTables, FieldConstantsFollowTheirDefinitions) {
    // Puts n in the lowest limb, so n has to fit that limb's width.
    const auto small = [](std::uint32_t n) {
        Fe f{};
        f.limb[0] = n;
        return f;
    };
    const Fe zero = small(0);
    // d = -121665 / 121666 mod p.
    const Fe d = (zero - small(121665)) * invert_vartime(small(121666));
    // Equal field elements can have different limbs. Passing the computed value through to_bytes
    // and from_bytes gives the canonical limbs, which is the form the constants are compared in.
    EXPECT_EQ(FE_D.limb, Fe::from_bytes(d.to_bytes()).limb);
    EXPECT_EQ(FE_D2.limb, Fe::from_bytes((d + d).to_bytes()).limb);
    // 2^((p - 1) / 4) = (2^((p - 5) / 8))^2 2, as (p - 1) / 4 = 2 (p - 5) / 8 + 1.
    const Fe sqrtm1 = square(pow_p58(small(2))) * small(2);
    EXPECT_EQ(FE_SQRTM1.limb, Fe::from_bytes(sqrtm1.to_bytes()).limb);
    EXPECT_EQ(FE_ONE.limb, small(1).limb);
}

TEST(GeneratedTables, BaseTableHoldsTheOddMultiplesOfB) {
    const GeP3 base = base_point();
    // Adding 2B each round takes the running point through B, 3B, 5B and so on, so it equals (2i +
    // 1) B when entry i is checked.
    const GeCached twice = base.to_p2().dbl().to_p3().to_cached();
    GeP3 multiple = base;
    for (std::size_t i = 0; i < BI.size(); ++i) {
        SCOPED_TRACE(2 * i + 1);
        const Fe r = invert_vartime(multiple.z);
        const Fe x = multiple.x * r;
        const Fe y = multiple.y * r;
        // Stored canonically: every limb below 2^51 and the value below p.
        for (const Fe& stored : {BI[i].y_plus_x, BI[i].y_minus_x, BI[i].xy2d}) {
            EXPECT_EQ(stored.limb, Fe::from_bytes(stored.to_bytes()).limb);
        }
        EXPECT_EQ(BI[i].y_plus_x.limb, Fe::from_bytes((y + x).to_bytes()).limb);
        EXPECT_EQ(BI[i].y_minus_x.limb, Fe::from_bytes((y - x).to_bytes()).limb);
        EXPECT_EQ(BI[i].xy2d.limb, Fe::from_bytes((x * y * FE_D2).to_bytes()).limb);
        multiple = (multiple + twice).to_p3();
    }
}

}  // namespace
}  // namespace quillgate::curve25519
