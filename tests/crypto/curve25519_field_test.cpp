// Field arithmetic modulo p = 2^255 - 19: the encoding edge cases, the constants, and every
// operation against OpenSSL's BIGNUM on random inputs up to the limb bounds each accepts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "crypto/curve25519.hpp"
#include "crypto/curve25519_reference.hpp"
#include "crypto/curve25519_tables.hpp"
#include "support/json.hpp"

namespace quillgate::curve25519 {
namespace {

using test::bn_from_fe;
using test::canonical;
using test::is_tight;
using test::random_fe;
using test::to_hex;

// Checks field elements held in five 51-bit limbs by comparing their encoded bytes with exact
// integer arithmetic on the same limbs. Operands come from literal limbs, loaded bytes or a seeded
// generator; bn_from_fe reads them as an unreduced integer, BIGNUM repeats the operation, and
// canonical reduces that result to the 32 bytes to_bytes must give. Values are compared as bytes
// because one residue has several limb forms, such as 0 and p; limbs are examined directly only
// where the representation itself matters. The tests share just constants and helpers, and those
// with random inputs seed their own generator, so their order is free.
constexpr std::uint64_t M = MASK51;
// One more than a 51-bit limb can hold: a carry out of the limb, yet still allowed in limb 2 of a
// tight element.
constexpr std::uint64_t TWO51 = std::uint64_t{1} << 51;

// All limbs at M denote 2^255 - 1, and taking 18 from limb 0 leaves 2^255 - 19, so this is p
// itself, unreduced.
const Fe P_LIMBS{{M - 18, M, M, M, M}};

// The input may denote at most 32 bytes, since the copy goes by the length of v; the callers here
// pass 64 digits. A shorter one would leave zeros in the high bytes.
std::array<std::uint8_t, 32> bytes_of(std::string_view hex) {
    const std::vector<std::uint8_t> v = test::from_hex(hex);
    std::array<std::uint8_t, 32> out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

// Limbs uniform below 2^bits, with a limb forced to 0 or to 2^bits - 1 now and then so that
// the extremes of each bound are met.
Fe random_fe_with_extremes(std::mt19937_64& rng, int bits) {
    Fe f = random_fe(rng, bits);
    for (auto& limb : f.limb) {
        // A second draw decides the limb's fate, so each limb is the maximum or zero with a chance
        // of 1/8 each, independently of its neighbours. Extremes therefore meet ordinary limbs as
        // well as each other.
        const auto pick = rng() % 8;
        if (pick == 0) limb = (std::uint64_t{1} << bits) - 1;
        if (pick == 1) limb = 0;
    }
    return f;
}

struct EncodingCase {
    const char* name;
    // Raw limbs, deliberately not reduced and in some rows wider than 51 bits.
    Fe f;
};

TEST(FieldEncoding, ReducesEdgeValuesToTheCanonicalResidue) {
    // Far above the product bound of 2^54: encoding has to carry such limbs too, each passing 2^11
    // to the next one.
    const std::uint64_t big = std::uint64_t{1} << 62;
    // The rows surround the points where reduction changes its answer. In the last one limb 4 is
    // 2^51, which stands for 2^51 * 2^204 = 2^255, so the residue is 19 although the other limbs
    // are zero.
    const EncodingCase cases[] = {
        {"p", P_LIMBS},
        {"p - 1", Fe{{M - 19, M, M, M, M}}},
        {"p + 1", Fe{{M - 17, M, M, M, M}}},
        {"2^255 - 1", Fe{{M, M, M, M, M}}},
        {"largest tight", Fe{{M, M, TWO51, M, M}}},
        {"2p as a negation of zero", -Fe{{0, 0, 0, 0, 0}}},
        {"limbs 2^62", Fe{{big, big, big, big, big}}},
        {"limbs 2^62 - 1", Fe{{big - 1, big - 1, big - 1, big - 1, big - 1}}},
        {"zero", Fe{{0, 0, 0, 0, 0}}},
        {"limb 4 carries only", Fe{{0, 0, 0, 0, TWO51}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(to_hex(c.f.to_bytes()), to_hex(canonical(c.f)));
    }
    // These literals pin the byte order and the residues without relying on the BIGNUM helpers.
    // For example 2^255 - 1 = p + 18, and 18 is 0x12 in the lowest byte.
    EXPECT_EQ(to_hex(P_LIMBS.to_bytes()), std::string(64, '0'));
    EXPECT_EQ(to_hex(Fe{{M - 19, M, M, M, M}}.to_bytes()), "ec" + std::string(60, 'f') + "7f");
    EXPECT_EQ(to_hex(Fe{{M - 17, M, M, M, M}}.to_bytes()), "01" + std::string(62, '0'));
    EXPECT_EQ(to_hex(Fe{{M, M, M, M, M}}.to_bytes()), "12" + std::string(62, '0'));
}

TEST(FieldEncoding, FromBytesDropsBit255AndNeverReduces) {
    const Fe all_ones = Fe::from_bytes(bytes_of(std::string(64, 'f')));
    // Comparing limbs, not bytes, is what shows that loading leaves 2^255 - 1 unreduced; its
    // encoding on the next line is already 18.
    EXPECT_EQ(all_ones.limb, (std::array<std::uint64_t, 5>{M, M, M, M, M}));
    EXPECT_EQ(to_hex(all_ones.to_bytes()), "12" + std::string(62, '0'));

    const Fe p = Fe::from_bytes(bytes_of("ed" + std::string(60, 'f') + "7f"));
    EXPECT_EQ(p.limb, P_LIMBS.limb);
    EXPECT_TRUE(p.is_zero());
}

TEST(FieldEncoding, RoundTripsRandomBytesModuloP) {
    // The fixed seed yields the same sequence on each run, so a failing n can be reproduced.
    std::mt19937_64 rng{1};
    for (int n = 0; n < 2000; ++n) {
        std::array<std::uint8_t, 32> s;
        for (auto& b : s) b = static_cast<std::uint8_t>(rng());
        if (n % 4 == 0) s[31] |= 0x7f;  // close to and beyond p
        const Fe f = Fe::from_bytes(s);
        ASSERT_TRUE(std::all_of(f.limb.begin(), f.limb.end(), [](auto l) { return l < TWO51; }));
        // Cleared only after from_bytes has seen the random top bit, so the comparison fails if
        // loading lets bit 255 through. The reference integer must not contain it.
        s[31] &= 0x7f;
        ASSERT_EQ(to_hex(f.to_bytes()), to_hex(canonical(test::bn_from_le(s).get())));
    }
}

TEST(FieldPredicates, SeeTheCanonicalValue) {
    const Fe zero{{0, 0, 0, 0, 0}};
    EXPECT_TRUE(zero.is_zero());
    EXPECT_TRUE(P_LIMBS.is_zero());
    EXPECT_TRUE((-zero).is_zero());
    EXPECT_FALSE(FE_ONE.is_zero());
    EXPECT_FALSE(zero.is_negative());
    EXPECT_FALSE(P_LIMBS.is_negative());  // p is odd, its residue 0 is not
    EXPECT_TRUE(FE_ONE.is_negative());
    EXPECT_TRUE(Fe({M - 17, M, M, M, M}).is_negative());  // p + 1 is even, its residue 1 odd
    // As p is odd, the two square roots of -1, r and p - r, differ in parity. This fixes the
    // constant as the even one.
    EXPECT_FALSE(FE_SQRTM1.is_negative());
}

TEST(FieldArithmetic, EdgeIdentities) {
    const Fe zero{{0, 0, 0, 0, 0}};
    EXPECT_EQ(to_hex((zero - FE_ONE).to_bytes()), "ec" + std::string(60, 'f') + "7f");
    EXPECT_EQ(to_hex(square(FE_SQRTM1).to_bytes()), "ec" + std::string(60, 'f') + "7f");
    // Compared as bytes because the uncarried sum may have other limbs than the stored constant.
    EXPECT_EQ(FE_D2.to_bytes(), (FE_D + FE_D).to_bytes());
    // Zero has no inverse; the expected result is 0, as 0^(p - 2) gives, for both limb forms of
    // zero.
    EXPECT_TRUE(invert(zero).is_zero());
    EXPECT_TRUE(invert(P_LIMBS).is_zero());
    EXPECT_EQ(invert(FE_ONE).to_bytes(), FE_ONE.to_bytes());

    // 2^54 - 1 in every limb is the largest input mul and square accept.
    const std::uint64_t top = (std::uint64_t{1} << 54) - 1;
    const Fe largest{{top, top, top, top, top}};
    // The exact square as an integer, reduced only by canonical; it serves both the product and
    // the square below.
    const test::Bn product = test::bn_new();
    {
        std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};
        const test::Bn a = bn_from_fe(largest);
        BN_mul(product.get(), a.get(), a.get(), ctx.get());
    }
    EXPECT_EQ(to_hex((largest * largest).to_bytes()), to_hex(canonical(product.get())));
    EXPECT_EQ(to_hex(square(largest).to_bytes()), to_hex(canonical(product.get())));
    EXPECT_TRUE(is_tight(largest * largest));
    EXPECT_TRUE(is_tight(square(largest)));
}

// Each operation on random operands at the bound it accepts: the product and the square up to
// 2^54 - 1 per limb, the tight operations on tight inputs.
TEST(FieldArithmetic, MatchesBignumOnRandomInputs) {
    std::mt19937_64 rng{2};
    const test::Bn p = test::bn_p();
    // By Fermat's little theorem a^(p - 2) is the inverse of a nonzero a, which makes this the
    // reference exponent for invert.
    const test::Bn p_minus_2 = test::bn_copy(p.get());
    BN_sub_word(p_minus_2.get(), 2);
    const test::Bn p58 = test::bn_new();  // (p - 5) / 8 = 2^252 - 3
    BN_set_bit(p58.get(), 252);
    BN_sub_word(p58.get(), 3);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};

    for (int n = 0; n < 3000; ++n) {
        // Cycles through the widths by n: 0 gives 51, 1 gives 53, 2 gives 54. At 54 a forced limb
        // is 2^54 - 1, the last value the product accepts.
        const int bits = (n % 3 == 0) ? 51 : (n % 3 == 1) ? 53 : 54;
        const Fe f = random_fe_with_extremes(rng, bits);
        const Fe g = random_fe_with_extremes(rng, bits);
        const test::Bn bf = bn_from_fe(f);
        const test::Bn bg = bn_from_fe(g);
        SCOPED_TRACE("bits " + std::to_string(bits) + " n " + std::to_string(n));

        test::Bn expected = test::bn_new();
        BN_mul(expected.get(), bf.get(), bg.get(), ctx.get());
        const Fe product = f * g;
        ASSERT_TRUE(is_tight(product));
        ASSERT_EQ(to_hex(product.to_bytes()), to_hex(canonical(expected.get())));

        BN_mul(expected.get(), bf.get(), bf.get(), ctx.get());
        const Fe sq = square(f);
        ASSERT_TRUE(is_tight(sq));
        ASSERT_EQ(to_hex(sq.to_bytes()), to_hex(canonical(expected.get())));
        // Encoding the operand itself shows that to_bytes also handles loose limbs that no product
        // has carried.
        ASSERT_EQ(to_hex(f.to_bytes()), to_hex(canonical(bf.get())));

        // Exponentiations are sampled on every tenth round. Since 10 and 3 share no factor, the
        // three widths still take turns: n = 0, 10, 20 use 51, 53 and 54 bits.
        if (n % 10 == 0) {
            ASSERT_EQ(to_hex(invert(f).to_bytes()),
                      to_hex(test::pow_mod_p(bf.get(), p_minus_2.get())));
            ASSERT_EQ(to_hex(pow_p58(f).to_bytes()), to_hex(test::pow_mod_p(bf.get(), p58.get())));
        }
    }
}

TEST(FieldArithmetic, AdditiveOperationsKeepTheirBounds) {
    std::mt19937_64 rng{3};
    for (int n = 0; n < 3000; ++n) {
        // Tight inputs as the point formulas produce them (limb 2 up to 2^51).
        Fe f = random_fe_with_extremes(rng, 51);
        Fe g = random_fe_with_extremes(rng, 51);
        // The generator stops at 2^51 - 1, so the one limb value that only limb 2 may take is set
        // by hand. Both operands have it when n is a multiple of 35.
        if (n % 5 == 0) f.limb[2] = TWO51;
        if (n % 7 == 0) g.limb[2] = TWO51;
        const test::Bn bf = bn_from_fe(f);
        const test::Bn bg = bn_from_fe(g);
        test::Bn sum = test::bn_new();
        BN_add(sum.get(), bf.get(), bg.get());
        test::Bn diff = test::bn_new();
        // May be negative; canonical maps it into [0, p), so 3 - 5 becomes p - 2.
        BN_sub(diff.get(), bf.get(), bg.get());
        test::Bn neg = test::bn_new();
        // A tight f can exceed p, so this too may fall below zero before canonical reduces it.
        BN_sub(neg.get(), test::bn_p().get(), bf.get());

        ASSERT_EQ(to_hex((f + g).to_bytes()), to_hex(canonical(sum.get())));
        ASSERT_EQ(to_hex((f - g).to_bytes()), to_hex(canonical(diff.get())));
        ASSERT_TRUE(is_tight(f - g));
        ASSERT_EQ(to_hex((-f).to_bytes()), to_hex(canonical(neg.get())));
        // Three tight terms reach 3 * 2^51 in limb 2. This line tests only the limb bound after
        // the carry; the next one tests the value.
        ASSERT_TRUE(is_tight(carry(f + g + g)));
        ASSERT_EQ(to_hex(carry(f + g).to_bytes()), to_hex(canonical(sum.get())));

        // The doubling's X' = S - (XX + YY) with an uncarried sum as the subtrahend.
        const Fe s = random_fe_with_extremes(rng, 51);
        test::Bn expected = bn_from_fe(s);
        BN_sub(expected.get(), expected.get(), sum.get());
        ASSERT_EQ(to_hex(sub_loose_uncarried(s, f + g).to_bytes()),
                  to_hex(canonical(expected.get())));
        // Only the value is checked here, since the result of an uncarried difference need not be
        // tight.
        ASSERT_EQ(to_hex(sub_uncarried(f, g).to_bytes()), to_hex(canonical(diff.get())));

        // Subtracting a negation (a loose value) as point decoding and to_cached do.
        test::Bn y_minus_neg = test::bn_new();
        BN_add(y_minus_neg.get(), bg.get(), bf.get());
        // Because -f is congruent to p - f, the difference equals g + f modulo p, and the
        // reference simply adds.
        ASSERT_EQ(to_hex((g - (-f)).to_bytes()), to_hex(canonical(y_minus_neg.get())));
    }
}

// The uncarried differences at the extremes of what they accept: each must be exact, stay
// below 2^54 per limb, and multiply and square correctly as it is.
TEST(FieldArithmetic, UncarriedDifferencesAtTheirBoundsFeedTheProducts) {
    const std::uint64_t loose_max = (std::uint64_t{1} << 53) - 1;
    const Fe zero{{0, 0, 0, 0, 0}};
    const Fe tight_max{{M, M, TWO51, M, M}};
    const Fe loose{{loose_max, loose_max, loose_max, loose_max, loose_max}};
    const Fe negated_tight_max = -tight_max;
    // Limb 2 becomes 2^52, above the 2^52 - 2 of twice p's limb, so subtracting this from zero
    // with 2p would wrap below zero. It needs the 4p variant.
    const Fe sum_max = tight_max + tight_max;  // XX + YY, and 2 ZZ in the doubling
    // The largest Z' = YY - XX of the doubling, subtracted again for T'.
    const Fe z3_max = sub_uncarried(tight_max, zero);
    // Four times the limbs of p are 2^53 - 76 in limb 0 and 2^53 - 4 elsewhere. The smallest is
    // used in all five places, the largest uniform subtrahend that cannot borrow: from zero it
    // leaves 0 in limb 0 and 72 in the others.
    const Fe fourp_min{{(std::uint64_t{1} << 53) - 76, (std::uint64_t{1} << 53) - 76,
                        (std::uint64_t{1} << 53) - 76, (std::uint64_t{1} << 53) - 76,
                        (std::uint64_t{1} << 53) - 76}};

    struct Case {
        const char* name;
        Fe f, g;
        // Selects sub_loose_uncarried when true and sub_uncarried when false.
        bool by_4p;
    };
    const Case cases[] = {
        {"2p: loose minus zero", loose, zero, false},
        {"2p: zero minus tight max", zero, tight_max, false},
        {"2p: zero minus a negation", zero, negated_tight_max, false},
        {"2p: tight max minus zero", tight_max, zero, false},
        {"2p: doubled minus tight max", sum_max, tight_max, false},
        {"4p: loose minus zero", loose, zero, true},
        {"4p: zero minus the smallest 4p limb", zero, fourp_min, true},
        {"4p: tight max minus a sum", tight_max, sum_max, true},
        {"4p: doubled minus the largest Z'", sum_max, z3_max, true},
        {"4p: zero minus the largest Z'", zero, z3_max, true},
    };
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fe d = c.by_4p ? sub_loose_uncarried(c.f, c.g) : sub_uncarried(c.f, c.g);
        // Tested before multiplying, since a limb of 2^54 or more would break the precondition of
        // the products below. The tightest row is loose minus zero by 4p: 2^53 - 1 + 2^53 - 4 =
        // 2^54 - 5.
        for (const std::uint64_t limb : d.limb) EXPECT_LT(limb, std::uint64_t{1} << 54);

        const test::Bn expected = bn_from_fe(c.f);
        BN_sub(expected.get(), expected.get(), bn_from_fe(c.g).get());
        EXPECT_EQ(to_hex(d.to_bytes()), to_hex(canonical(expected.get())));

        // Taken from the limbs of d, so it still contains the added multiple of p, which vanishes
        // when canonical reduces the product.
        const test::Bn bd = bn_from_fe(d);
        const test::Bn product = test::bn_new();
        BN_mul(product.get(), bd.get(), bn_from_fe(loose).get(), ctx.get());
        EXPECT_EQ(to_hex((d * loose).to_bytes()), to_hex(canonical(product.get())));
        // Overwrites the previous product; the square and d * d are both held against this one
        // value.
        BN_mul(product.get(), bd.get(), bd.get(), ctx.get());
        EXPECT_EQ(to_hex(square(d).to_bytes()), to_hex(canonical(product.get())));
        EXPECT_EQ(to_hex((d * d).to_bytes()), to_hex(canonical(product.get())));
    }
}

TEST(FieldArithmetic, ProductWithInverseIsOne) {
    std::mt19937_64 rng{4};
    for (int n = 0; n < 200; ++n) {
        const Fe z = random_fe(rng, 51);
        // Zero is skipped because its product with invert's result is 0, not 1.
        if (z.is_zero()) continue;
        ASSERT_EQ(to_hex((z * invert(z)).to_bytes()), to_hex(FE_ONE.to_bytes()));
    }
}

}  // namespace
}  // namespace quillgate::curve25519
