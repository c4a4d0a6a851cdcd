// Field arithmetic modulo p = 2^255 - 19, in both representations (radix 2^51 and radix 2^25.5)
// on every target: the encoding edge cases, the constants, and every operation against
// OpenSSL's BIGNUM on random inputs up to the limb bounds each accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypto/curve25519.hpp"
#include "crypto/curve25519_reference.hpp"
#include "crypto/curve25519_tables.hpp"
#include "support/json.hpp"

namespace quillgate::curve25519 {
namespace {

using test::bn_from_fe;
using test::canonical;
using test::is_product_operand;
using test::is_tight;
using test::limbs_of;
using test::random_fe;
using test::tight_max;
using test::to_hex;

// What the tests need to know of a representation beyond the type itself.
template <typename F>
struct Traits;
template <>
struct Traits<radix51::Fe> {
    // Limbs of loose values (sums of up to three tight ones) stay below 2^(width + 2); the
    // products take limbs below 2^(width + 3).
    static constexpr unsigned loose_headroom = 2;
    static constexpr unsigned product_headroom = 3;
    static constexpr radix51::Fe four_p = radix51::FE_4P;
};
template <>
struct Traits<radix25_5::Fe> {
    // Sums of two tight values stay below 2^(width + 1) (three reach 3 2^width); the products
    // take limbs below 2^(width + 2).
    static constexpr unsigned loose_headroom = 1;
    static constexpr unsigned product_headroom = 2;
    static constexpr radix25_5::Fe four_p = radix25_5::FE_4P;
};

// The input may denote at most 32 bytes, since the copy goes by the length of v; the callers here
// pass 64 digits. A shorter one would leave zeros in the high bytes.
std::array<std::uint8_t, 32> bytes_of(std::string_view hex) {
    const std::vector<std::uint8_t> v = test::from_hex(hex);
    std::array<std::uint8_t, 32> out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

// p plus `delta` (-1, 0 or 1) as limbs: every limb 2^width - 1, limb 0 2^width - 19 + delta.
template <typename F>
F p_plus(int delta) {
    return limbs_of<F>([delta](std::size_t i, std::uint64_t two_w) {
        return i == 0 ? two_w - static_cast<std::uint64_t>(19 - delta) : two_w - 1;
    });
}

// Limbs uniform below 2^(width + headroom), with a limb forced to 0 or to its largest value now
// and then so that the extremes of each bound are met.
template <typename F>
F random_fe_with_extremes(std::mt19937_64& rng, unsigned headroom) {
    F f = random_fe<F>(rng, headroom);
    for (std::size_t i = 0; i < F::limbs; ++i) {
        const auto pick = rng() % 8;
        if (pick == 0)
            f.limb[i] = static_cast<typename decltype(F::limb)::value_type>(
                (std::uint64_t{1} << (F::width[i] + headroom)) - 1);
        if (pick == 1) f.limb[i] = 0;
    }
    return f;
}

template <typename F>
class Field : public ::testing::Test {};
using Representations = ::testing::Types<radix51::Fe, radix25_5::Fe>;
class RepresentationName {
public:
    template <typename F>
    static std::string GetName(int) {
        return F::limbs == 5 ? "Radix51" : "Radix25_5";
    }
};
TYPED_TEST_SUITE(Field, Representations, RepresentationName);

TYPED_TEST(Field, EncodingReducesEdgeValuesToTheCanonicalResidue) {
    using F = TypeParam;
    constexpr std::uint64_t big = F::to_bytes_limb_max;
    const std::pair<const char*, F> cases[] = {
        {"p", p_plus<F>(0)},
        {"p - 1", p_plus<F>(-1)},
        {"p + 1", p_plus<F>(1)},
        {"2^255 - 1", limbs_of<F>([](std::size_t, std::uint64_t two_w) { return two_w - 1; })},
        {"largest tight", tight_max<F>()},
        {"2p as a negation of zero", -F{}},
        {"limbs at the largest to_bytes takes",
         limbs_of<F>([](std::size_t, std::uint64_t) { return big; })},
        {"those limbs less 1", limbs_of<F>([](std::size_t, std::uint64_t) { return big - 1; })},
        {"zero", F{}},
        {"the top limb carries only", limbs_of<F>([](std::size_t i, std::uint64_t two_w) {
             return i == F::limbs - 1 ? two_w : 0;
         })},
    };
    for (const auto& [name, f] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(to_hex(f.to_bytes()), to_hex(canonical(f)));
    }
    EXPECT_EQ(to_hex(p_plus<F>(0).to_bytes()), std::string(64, '0'));
    EXPECT_EQ(to_hex(p_plus<F>(-1).to_bytes()), "ec" + std::string(60, 'f') + "7f");
    EXPECT_EQ(to_hex(p_plus<F>(1).to_bytes()), "01" + std::string(62, '0'));
    EXPECT_EQ(to_hex(std::get<1>(cases[3]).to_bytes()), "12" + std::string(62, '0'));
}

TYPED_TEST(Field, FromBytesDropsBit255AndNeverReduces) {
    using F = TypeParam;
    const F all_ones = F::from_bytes(bytes_of(std::string(64, 'f')));
    EXPECT_EQ(all_ones.limb,
              limbs_of<F>([](std::size_t, std::uint64_t two_w) { return two_w - 1; }).limb);
    EXPECT_EQ(to_hex(all_ones.to_bytes()), "12" + std::string(62, '0'));

    const F p = F::from_bytes(bytes_of("ed" + std::string(60, 'f') + "7f"));
    EXPECT_EQ(p.limb, p_plus<F>(0).limb);
    EXPECT_TRUE(p.is_zero());
}

TYPED_TEST(Field, EncodingRoundTripsRandomBytesModuloP) {
    using F = TypeParam;
    std::mt19937_64 rng{1};
    for (int n = 0; n < 2000; ++n) {
        std::array<std::uint8_t, 32> s;
        for (auto& b : s) b = static_cast<std::uint8_t>(rng());
        if (n % 4 == 0) s[31] |= 0x7f;  // close to and beyond p
        const F f = F::from_bytes(s);
        ASSERT_EQ(random_fe<F>(rng, 0).limb.size(), f.limb.size());
        for (std::size_t i = 0; i < F::limbs; ++i)
            ASSERT_LT(f.limb[i], std::uint64_t{1} << F::width[i]);
        s[31] &= 0x7f;
        ASSERT_EQ(to_hex(f.to_bytes()), to_hex(canonical(test::bn_from_le(s).get())));
    }
}

TYPED_TEST(Field, PredicatesSeeTheCanonicalValue) {
    using F = TypeParam;
    const F zero{};
    const F one = F::from_bytes(FE_ONE_BYTES);
    EXPECT_TRUE(zero.is_zero());
    EXPECT_TRUE(p_plus<F>(0).is_zero());
    EXPECT_TRUE((-zero).is_zero());
    EXPECT_FALSE(one.is_zero());
    EXPECT_FALSE(zero.is_negative());
    EXPECT_FALSE(p_plus<F>(0).is_negative());  // p is odd, its residue 0 is not
    EXPECT_TRUE(one.is_negative());
    EXPECT_TRUE(p_plus<F>(1).is_negative());  // p + 1 is even, its residue 1 odd
    EXPECT_FALSE(F::from_bytes(FE_SQRTM1_BYTES).is_negative());
}

TYPED_TEST(Field, EdgeIdentities) {
    using F = TypeParam;
    const F zero{};
    const F one = F::from_bytes(FE_ONE_BYTES);
    const F d = F::from_bytes(FE_D_BYTES);
    EXPECT_EQ(to_hex((zero - one).to_bytes()), "ec" + std::string(60, 'f') + "7f");
    EXPECT_EQ(to_hex(square(F::from_bytes(FE_SQRTM1_BYTES)).to_bytes()),
              "ec" + std::string(60, 'f') + "7f");
    EXPECT_EQ(F::from_bytes(FE_D2_BYTES).to_bytes(), (d + d).to_bytes());
    EXPECT_TRUE(invert_vartime(zero).is_zero());
    EXPECT_TRUE(invert_vartime(p_plus<F>(0)).is_zero());
    EXPECT_EQ(invert_vartime(one).to_bytes(), one.to_bytes());

    // The largest limbs mul and square accept.
    const F largest =
        limbs_of<F>([](std::size_t i, std::uint64_t) { return F::product_bound[i] - 1; });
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
// the product bound, the tight operations on tight inputs.
TYPED_TEST(Field, MatchesBignumOnRandomInputs) {
    using F = TypeParam;
    std::mt19937_64 rng{2};
    const test::Bn p = test::bn_p();
    const test::Bn p_minus_2 = test::bn_copy(p.get());
    BN_sub_word(p_minus_2.get(), 2);
    const test::Bn p58 = test::bn_new();  // (p - 5) / 8 = 2^252 - 3
    BN_set_bit(p58.get(), 252);
    BN_sub_word(p58.get(), 3);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};

    for (int n = 0; n < 3000; ++n) {
        const unsigned headroom = (n % 3 == 0)   ? 0
                                  : (n % 3 == 1) ? Traits<F>::loose_headroom
                                                 : Traits<F>::product_headroom;
        const F f = random_fe_with_extremes<F>(rng, headroom);
        const F g = random_fe_with_extremes<F>(rng, headroom);
        const test::Bn bf = bn_from_fe(f);
        const test::Bn bg = bn_from_fe(g);
        SCOPED_TRACE(::testing::Message() << "headroom " << headroom << " n " << n);

        test::Bn expected = test::bn_new();
        BN_mul(expected.get(), bf.get(), bg.get(), ctx.get());
        const F product = f * g;
        ASSERT_TRUE(is_tight(product));
        ASSERT_EQ(to_hex(product.to_bytes()), to_hex(canonical(expected.get())));

        BN_mul(expected.get(), bf.get(), bf.get(), ctx.get());
        const F sq = square(f);
        ASSERT_TRUE(is_tight(sq));
        ASSERT_EQ(to_hex(sq.to_bytes()), to_hex(canonical(expected.get())));
        ASSERT_EQ(to_hex(f.to_bytes()), to_hex(canonical(bf.get())));

        if (n % 10 == 0) {
            ASSERT_EQ(to_hex(invert_vartime(f).to_bytes()),
                      to_hex(test::pow_mod_p(bf.get(), p_minus_2.get())));
            ASSERT_EQ(to_hex(pow_p58(f).to_bytes()), to_hex(test::pow_mod_p(bf.get(), p58.get())));
        }
    }
}

TYPED_TEST(Field, AdditiveOperationsKeepTheirBounds) {
    using F = TypeParam;
    std::mt19937_64 rng{3};
    const std::uint64_t two_w2 = std::uint64_t{1} << F::width[2];
    for (int n = 0; n < 3000; ++n) {
        // Tight inputs as the point formulas produce them (limb 2 up to 2^width_2).
        F f = random_fe_with_extremes<F>(rng, 0);
        F g = random_fe_with_extremes<F>(rng, 0);
        if (n % 5 == 0) f.limb[2] = static_cast<typename decltype(F::limb)::value_type>(two_w2);
        if (n % 7 == 0) g.limb[2] = static_cast<typename decltype(F::limb)::value_type>(two_w2);
        const test::Bn bf = bn_from_fe(f);
        const test::Bn bg = bn_from_fe(g);
        test::Bn sum = test::bn_new();
        BN_add(sum.get(), bf.get(), bg.get());
        test::Bn diff = test::bn_new();
        BN_sub(diff.get(), bf.get(), bg.get());
        test::Bn neg = test::bn_new();
        BN_sub(neg.get(), test::bn_p().get(), bf.get());

        ASSERT_EQ(to_hex((f + g).to_bytes()), to_hex(canonical(sum.get())));
        ASSERT_EQ(to_hex((f - g).to_bytes()), to_hex(canonical(diff.get())));
        ASSERT_TRUE(is_tight(f - g));
        ASSERT_EQ(to_hex((-f).to_bytes()), to_hex(canonical(neg.get())));
        ASSERT_TRUE(is_tight(carry(f + g + g)));
        ASSERT_EQ(to_hex(carry(f + g).to_bytes()), to_hex(canonical(sum.get())));

        // The doubling's X' = S - (XX + YY) with an uncarried sum as the subtrahend.
        const F s = random_fe_with_extremes<F>(rng, 0);
        test::Bn expected = bn_from_fe(s);
        BN_sub(expected.get(), expected.get(), sum.get());
        const F loose_difference = sub_loose_for_product(s, f + g);
        ASSERT_TRUE(is_product_operand(loose_difference));
        ASSERT_EQ(to_hex(loose_difference.to_bytes()), to_hex(canonical(expected.get())));
        ASSERT_EQ(to_hex(sub_uncarried(f, g).to_bytes()), to_hex(canonical(diff.get())));

        // Subtracting a negation (a loose value) as point decoding and to_cached do.
        test::Bn y_minus_neg = test::bn_new();
        BN_add(y_minus_neg.get(), bg.get(), bf.get());
        ASSERT_EQ(to_hex((g - (-f)).to_bytes()), to_hex(canonical(y_minus_neg.get())));
    }
}

// The uncarried differences at the extremes of what they accept: each must be exact, stay
// within the products' bound, and multiply and square correctly as it is.
TYPED_TEST(Field, UncarriedDifferencesAtTheirBoundsFeedTheProducts) {
    using F = TypeParam;
    const F zero{};
    const F tight = tight_max<F>();
    // The largest minuend sub_uncarried takes: radix 2^51 any loose value, radix 2^25.5 a sum
    // of two tight ones.
    const F loose = limbs_of<F>([](std::size_t i, std::uint64_t) {
        return (std::uint64_t{1} << (F::width[i] + Traits<F>::loose_headroom)) - 1;
    });
    const F negated_tight_max = -tight;
    const F sum_max = tight + tight;  // XX + YY, and 2 ZZ in the doubling
    // The largest Z' = YY - XX of the doubling, subtracted again for T'.
    const F z3_max = sub_uncarried(tight, zero);
    const F four_p = Traits<F>::four_p;

    struct Case {
        const char* name;
        F f, g;
        bool by_4p;
    };
    const Case cases[] = {
        {"2p: loose minus zero", loose, zero, false},
        {"2p: zero minus tight max", zero, tight, false},
        {"2p: zero minus a negation", zero, negated_tight_max, false},
        {"2p: tight max minus zero", tight, zero, false},
        {"2p: doubled minus tight max", sum_max, tight, false},
        {"4p: loose minus zero", loose, zero, true},
        {"4p: zero minus 4p", zero, four_p, true},
        {"4p: tight max minus a sum", tight, sum_max, true},
        {"4p: doubled minus the largest Z'", sum_max, z3_max, true},
        {"4p: zero minus the largest Z'", zero, z3_max, true},
    };
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const F d = c.by_4p ? sub_loose_for_product(c.f, c.g) : sub_uncarried(c.f, c.g);
        EXPECT_TRUE(is_product_operand(d));

        const test::Bn expected = bn_from_fe(c.f);
        BN_sub(expected.get(), expected.get(), bn_from_fe(c.g).get());
        EXPECT_EQ(to_hex(d.to_bytes()), to_hex(canonical(expected.get())));

        const test::Bn bd = bn_from_fe(d);
        const test::Bn product = test::bn_new();
        BN_mul(product.get(), bd.get(), bn_from_fe(loose).get(), ctx.get());
        EXPECT_EQ(to_hex((d * loose).to_bytes()), to_hex(canonical(product.get())));
        BN_mul(product.get(), bd.get(), bd.get(), ctx.get());
        EXPECT_EQ(to_hex(square(d).to_bytes()), to_hex(canonical(product.get())));
        EXPECT_EQ(to_hex((d * d).to_bytes()), to_hex(canonical(product.get())));
    }
}

// z^(p - 2) = (z^((p - 5) / 8))^8 z^3, the inverse by Fermat's little theorem.
template <typename F>
F fermat_inverse(const F& z) {
    return square_n(pow_p58(z), 3) * square(z) * z;
}

// The inverse of z by OpenSSL, canonical; 0 for z = 0 mod p.
std::string bignum_inverse_hex(const BIGNUM* z) {
    const test::Bn p = test::bn_p();
    const test::Bn reduced = test::bn_mod(z, p.get());
    if (BN_is_zero(reduced.get())) return std::string(64, '0');
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};
    const test::Bn inverse = test::bn_new();
    if (BN_mod_inverse(inverse.get(), reduced.get(), p.get(), ctx.get()) == nullptr)
        throw std::runtime_error("BN_mod_inverse failed");
    return to_hex(test::bn_to_le<32>(inverse.get()));
}

// The element of an integer below 2^255.
template <typename F>
F from_integer(const BIGNUM* v) {
    return F::from_bytes(test::bn_to_le<32>(v));
}

// The variable-time inversion against OpenSSL and against z^(p - 2): the edge values of the
// integers it works on (0, 1, p - 1, powers of two, long runs of zero or one bits), values that
// are not reduced at the limb bounds to_bytes takes, and random values.
TYPED_TEST(Field, VartimeInverseMatchesBignumAndFermat) {
    using F = TypeParam;
    const test::Bn p = test::bn_p();
    std::vector<std::pair<std::string, F>> cases;
    const auto add_integer = [&cases](std::string name, const test::Bn& v) {
        cases.emplace_back(std::move(name), from_integer<F>(v.get()));
    };
    const auto offset_from_p = [&p](long delta) {
        test::Bn v = test::bn_copy(p.get());
        if (delta < 0) BN_sub_word(v.get(), static_cast<BN_ULONG>(-delta));
        if (delta > 0) BN_add_word(v.get(), static_cast<BN_ULONG>(delta));
        return v;
    };
    add_integer("p - 1", offset_from_p(-1));
    add_integer("p - 2", offset_from_p(-2));
    {
        test::Bn half = offset_from_p(-1);
        BN_rshift1(half.get(), half.get());
        add_integer("(p - 1) / 2", half);
        BN_add_word(half.get(), 1);
        add_integer("(p + 1) / 2", half);
    }
    for (int k = 0; k < 255; k += (k < 40 || k > 220) ? 1 : 7) {
        test::Bn v = test::bn_new();
        BN_set_bit(v.get(), k);
        add_integer("2^" + std::to_string(k), v);
        BN_sub_word(v.get(), 1);
        if (!BN_is_zero(v.get())) add_integer("2^" + std::to_string(k) + " - 1", v);
        // p - 2^k: a run of ones from bit 255 down with a hole at k.
        test::Bn w = test::bn_copy(p.get());
        test::Bn bit = test::bn_new();
        BN_set_bit(bit.get(), k);
        BN_sub(w.get(), w.get(), bit.get());
        add_integer("p - 2^" + std::to_string(k), w);
    }
    cases.emplace_back("zero", F{});
    cases.emplace_back("p", p_plus<F>(0));
    cases.emplace_back("p + 1", p_plus<F>(1));
    cases.emplace_back("2p, a negation of zero", -F{});
    cases.emplace_back("2^255 - 1",
                       limbs_of<F>([](std::size_t, std::uint64_t two_w) { return two_w - 1; }));
    cases.emplace_back("largest tight", tight_max<F>());
    cases.emplace_back(
        "limbs at the largest to_bytes takes",
        limbs_of<F>([](std::size_t, std::uint64_t) { return F::to_bytes_limb_max; }));
    cases.emplace_back("limbs at the product bound", limbs_of<F>([](std::size_t i, std::uint64_t) {
                           return F::product_bound[i] - 1;
                       }));

    std::mt19937_64 rng{5};
    for (int n = 0; n < 2000; ++n) {
        if (n % 2 == 0) {
            cases.emplace_back("random", random_fe_with_extremes<F>(rng, n % 4 == 0 ? 0 : 1));
            continue;
        }
        // Runs of equal bits of random lengths, up to the whole width.
        std::array<std::uint8_t, 32> s{};
        int bit = 0;
        bool one = (rng() & 1) != 0;
        while (bit < 255) {
            const int run = 1 + static_cast<int>(rng() % (n % 3 == 0 ? 255 : 40));
            for (int b = bit; b < std::min(255, bit + run); ++b)
                if (one)
                    s[static_cast<std::size_t>(b / 8)] |= static_cast<std::uint8_t>(1u << (b % 8));
            bit += run;
            one = !one;
        }
        cases.emplace_back("runs", F::from_bytes(s));
    }

    for (const auto& [name, z] : cases) {
        SCOPED_TRACE(name);
        const test::Bn bz = bn_from_fe(z);
        const F inverse = invert_vartime(z);
        ASSERT_TRUE(is_tight(inverse));
        ASSERT_EQ(to_hex(inverse.to_bytes()), bignum_inverse_hex(bz.get()));
        if (is_product_operand(z)) {
            ASSERT_EQ(inverse.to_bytes(), fermat_inverse(z).to_bytes());
        }
    }
}

TYPED_TEST(Field, ProductWithInverseIsOne) {
    using F = TypeParam;
    const F one = F::from_bytes(FE_ONE_BYTES);
    std::mt19937_64 rng{4};
    for (int n = 0; n < 200; ++n) {
        const F z = random_fe<F>(rng, 0);
        if (z.is_zero()) continue;
        ASSERT_EQ(to_hex((z * invert_vartime(z)).to_bytes()), to_hex(one.to_bytes()));
    }
}

// The target's own representation is the one its word size calls for.
TEST(FieldChoice, TheTargetPicksItsRepresentation) {
    EXPECT_EQ(Fe::limbs, sizeof(void*) == 8 ? 5u : 10u);
    EXPECT_EQ(FE_D.to_bytes(), FE_D_BYTES);
    EXPECT_EQ(BI[0].y_plus_x.to_bytes(), BI_BYTES[0][0]);
}

}  // namespace
}  // namespace quillgate::curve25519
