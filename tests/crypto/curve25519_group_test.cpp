// Points of edwards25519: decoding (to the negated point) and encoding, the additions,
// subtractions and doubling, checked against OpenSSL's BIGNUM for the curve equation and the
// square-root criterion.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "crypto/curve25519.hpp"
#include "crypto/curve25519_reference.hpp"
#include "crypto/curve25519_tables.hpp"
#include "support/json.hpp"

namespace quillgate::curve25519 {
namespace {

using test::Bn;
using test::bn_from_fe;
using test::to_hex;

using Bytes32 = std::array<std::uint8_t, 32>;

// The RFC 8032 base point B: y = 4/5, x even.
const char* const BASE_X =
    "15112221349535400772501151409588531511454012693041857206046113283949847762202";
const char* const BASE_Y =
    "46316835694926478169428394003475163141307993866256225615783033603165251855960";
const std::string BASE_ENCODING =
    "5866666666666666666666666666666666666666666666666666666666666666";

Bytes32 bytes_of(std::string_view hex) {
    const std::vector<std::uint8_t> v = test::from_hex(hex);
    Bytes32 out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

Bytes32 encode(const GeP3& p) { return p.to_p2().to_bytes(); }
Bytes32 encode(const GeCompleted& p) { return p.to_p2().to_bytes(); }

// The affine coordinates (x, y) of a point, canonical.
std::pair<Bytes32, Bytes32> affine(const GeP3& p) {
    const Fe r = invert_vartime(p.z);
    return {(p.x * r).to_bytes(), (p.y * r).to_bytes()};
}

// The point as a GePrecomp: its affine form (y + x, y - x, 2d x y).
GePrecomp precomp_of(const GeP3& p) {
    const Fe r = invert_vartime(p.z);
    const Fe x = p.x * r;
    const Fe y = p.y * r;
    return GePrecomp{carry(y + x), y - x, x * y * FE_D2};
}

GeP3 negate(const GeP3& p) { return GeP3{-p.x, p.y, p.z, -p.t}; }

GeP3 decode_point(const Bytes32& s) {
    const std::optional<GeP3> minus = GeP3::from_bytes_negate_vartime(s);
    if (!minus) throw std::runtime_error("not a point: " + to_hex(s));
    return negate(*minus);
}

GeP3 base_point() { return decode_point(bytes_of(BASE_ENCODING)); }

// -x^2 + y^2 = 1 + d x^2 y^2 on the affine coordinates, and X Y = Z T.
bool on_curve(const GeP3& p) {
    const Fe r = invert_vartime(p.z);
    const Fe x = p.x * r;
    const Fe y = p.y * r;
    const Fe xx = square(x);
    const Fe yy = square(y);
    const bool equation = (yy - xx).to_bytes() == (FE_ONE + FE_D * xx * yy).to_bytes();
    return equation && (p.x * p.y).to_bytes() == (p.z * p.t).to_bytes();
}

// Random points: multiples of B by random scalars, through repeated additions.
std::vector<GeP3> random_points(std::mt19937_64& rng, int count) {
    std::vector<GeP3> points;
    GeP3 acc = base_point();
    for (int n = 0; n < count; ++n) {
        const auto steps = rng() % 5 + 1;
        for (std::uint64_t s = 0; s < steps; ++s)
            acc = (acc.to_p2().dbl().to_p3() + BI[rng() % 8]).to_p3();
        points.push_back(acc);
    }
    return points;
}

TEST(PointDecoding, BasePointDecodesToItsNegation) {
    const std::optional<GeP3> minus_b = GeP3::from_bytes_negate_vartime(bytes_of(BASE_ENCODING));
    ASSERT_TRUE(minus_b);
    const Bn p = test::bn_p();
    Bn minus_x = test::bn_dec(BASE_X);
    BN_sub(minus_x.get(), p.get(), minus_x.get());
    EXPECT_EQ(to_hex(minus_b->x.to_bytes()), to_hex(test::canonical(minus_x.get())));
    EXPECT_EQ(to_hex(minus_b->y.to_bytes()), to_hex(test::canonical(test::bn_dec(BASE_Y).get())));
    EXPECT_EQ(minus_b->z.limb, FE_ONE.limb);
    EXPECT_EQ((minus_b->x * minus_b->y).to_bytes(), minus_b->t.to_bytes());
}

TEST(PointDecoding, CanonicalEncodingsRoundTripWithTheSignFlipped) {
    std::mt19937_64 rng{10};
    for (const GeP3& point : random_points(rng, 100)) {
        Bytes32 s = encode(point);
        const std::optional<GeP3> minus = GeP3::from_bytes_negate_vartime(s);
        ASSERT_TRUE(minus);
        ASSERT_TRUE(on_curve(*minus));
        s[31] ^= 0x80;
        ASSERT_EQ(to_hex(encode(*minus)), to_hex(s));
    }
}

// Accepted exactly when (y^2 - 1) / (d y^2 + 1) is a square mod p (Euler's criterion in
// BIGNUM), and every accepted point satisfies the curve equation. About half of all y pass;
// the root needs the sqrt(-1) correction for about half of those.
TEST(PointDecoding, AcceptsExactlyTheYsWithASquareRatio) {
    std::mt19937_64 rng{11};
    const Bn p = test::bn_p();
    Bn half = test::bn_copy(p.get());
    BN_sub_word(half.get(), 1);
    BN_rshift1(half.get(), half.get());
    int accepted = 0;
    int corrected = 0;
    for (int n = 0; n < 400; ++n) {
        Bytes32 s;
        for (auto& b : s) b = static_cast<std::uint8_t>(rng());
        s[31] &= 0x7f;
        const Fe y = Fe::from_bytes(s);
        const Fe u = square(y) - FE_ONE;
        const Fe v = carry(square(y) * FE_D + FE_ONE);
        const Bn ratio = bn_from_fe(u * invert_vartime(v));
        const Bytes32 euler = test::pow_mod_p(ratio.get(), half.get());
        const bool square_ratio = euler == FE_ONE.to_bytes() || u.is_zero();

        s[31] = static_cast<std::uint8_t>(s[31] | ((rng() & 1) << 7));
        const std::optional<GeP3> minus = GeP3::from_bytes_negate_vartime(s);
        ASSERT_EQ(minus.has_value(), square_ratio) << to_hex(s);
        if (!minus) continue;
        ++accepted;
        ASSERT_TRUE(on_curve(*minus));
        ASSERT_NE(minus->x.is_negative(), (s[31] >> 7) != 0);
        // The first candidate root x = u (u v)^((p - 5) / 8) was not the root.
        const Fe candidate = pow_p58(u * v) * u;
        if ((square(candidate) * v - u).is_zero() == false) ++corrected;
    }
    EXPECT_GT(accepted, 150);
    EXPECT_LT(accepted, 250);
    EXPECT_GT(corrected, accepted / 4);
    EXPECT_LT(corrected, accepted * 3 / 4);
}

TEST(PointDecoding, XZeroAcceptsBothSignBits) {
    const std::string y_one = "01" + std::string(62, '0');
    const std::string y_p_minus_1 = "ec" + std::string(60, 'f') + "7f";
    const std::string y_p_minus_1_signed = "ec" + std::string(62, 'f');
    const std::string y_one_signed = "01" + std::string(60, '0') + "80";
    for (const std::string& hex : {y_one, y_one_signed, y_p_minus_1, y_p_minus_1_signed}) {
        SCOPED_TRACE(hex);
        const std::optional<GeP3> minus = GeP3::from_bytes_negate_vartime(bytes_of(hex));
        ASSERT_TRUE(minus);
        EXPECT_TRUE(minus->x.is_zero());
        EXPECT_TRUE(on_curve(*minus));
    }
}

TEST(PointDecoding, NonCanonicalYIsTakenModuloP) {
    // p + 1 decodes to the identity and keeps the loaded limbs of p + 1.
    for (const char* top : {"7f", "ff"}) {
        const std::optional<GeP3> minus =
            GeP3::from_bytes_negate_vartime(bytes_of("ee" + std::string(60, 'f') + top));
        ASSERT_TRUE(minus);
        EXPECT_EQ(minus->y.limb, Fe::from_bytes(bytes_of("ee" + std::string(60, 'f') + "7f")).limb);
        EXPECT_TRUE(minus->x.is_zero());
        EXPECT_EQ(to_hex(encode(*minus)), "01" + std::string(62, '0'));
    }
    // p decodes to y = 0, x = +-sqrt(-1).
    const std::optional<GeP3> y_zero =
        GeP3::from_bytes_negate_vartime(bytes_of("ed" + std::string(60, 'f') + "7f"));
    ASSERT_TRUE(y_zero);
    EXPECT_TRUE(y_zero->y.is_zero());
    EXPECT_EQ(to_hex(square(y_zero->x).to_bytes()), "ec" + std::string(60, 'f') + "7f");

    // Of the nineteen values p + k (k = 0..18) exactly these k decode, with either sign bit,
    // and each to the same point as k itself.
    const std::vector<int> accepted{0, 1, 3, 4, 5, 6, 9, 10, 14, 15, 16, 18};
    for (int k = 0; k <= 18; ++k) {
        for (const int sign : {0x00, 0x80}) {
            Bytes32 high{};
            high.fill(0xff);
            high[0] = static_cast<std::uint8_t>(0xed + k);
            high[31] = static_cast<std::uint8_t>(0x7f | sign);
            Bytes32 low{};
            low[0] = static_cast<std::uint8_t>(k);
            low[31] = static_cast<std::uint8_t>(sign);
            const auto from_high = GeP3::from_bytes_negate_vartime(high);
            const auto from_low = GeP3::from_bytes_negate_vartime(low);
            const bool expected = std::find(accepted.begin(), accepted.end(), k) != accepted.end();
            ASSERT_EQ(from_high.has_value(), expected) << "k = " << k;
            ASSERT_EQ(from_low.has_value(), expected) << "k = " << k;
            if (expected) {
                EXPECT_EQ(affine(*from_high), affine(*from_low)) << "k = " << k;
            }
        }
    }
}

TEST(PointOperations, IdentityIsNeutral) {
    const GeP2 twice_identity = GeP2::identity().dbl().to_p2();
    EXPECT_EQ(to_hex(twice_identity.to_bytes()), "01" + std::string(62, '0'));

    const GeP3 identity3 = GeP3{Fe{}, FE_ONE, FE_ONE, Fe{}};
    std::mt19937_64 rng{12};
    for (const GeP3& point : random_points(rng, 20)) {
        EXPECT_EQ(encode(point + identity3.to_cached()), encode(point));
        EXPECT_EQ(encode(point - identity3.to_cached()), encode(point));
        EXPECT_EQ(encode(identity3 + point.to_cached()), encode(point));
    }
}

TEST(PointOperations, CachedAndPrecompFormsAgree) {
    std::mt19937_64 rng{13};
    const std::vector<GeP3> points = random_points(rng, 40);
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        const GeP3& p = points[i];
        const GeP3& q = points[i + 1];
        const Bytes32 sum = encode(p + q.to_cached());
        const Bytes32 diff = encode(p - q.to_cached());
        EXPECT_EQ(sum, encode(p + precomp_of(q)));
        EXPECT_EQ(diff, encode(p - precomp_of(q)));
        EXPECT_EQ(sum, encode(q + p.to_cached()));
        EXPECT_NE(sum, diff);
        // (P + Q) - Q = P, and P + P = 2P by doubling.
        EXPECT_EQ(encode((p + q.to_cached()).to_p3() - q.to_cached()), encode(p));
        EXPECT_EQ(encode(p + p.to_cached()), p.to_p2().dbl().to_p2().to_bytes());
        EXPECT_TRUE(on_curve((p + q.to_cached()).to_p3()));
        EXPECT_TRUE(on_curve(p.to_p2().dbl().to_p3()));
    }
}

// The decoded key's x is a negation (loose); the formulas take it as it is.
TEST(PointOperations, AcceptLooseCoordinatesOfADecodedPoint) {
    std::mt19937_64 rng{14};
    for (const GeP3& point : random_points(rng, 20)) {
        const GeP3 minus = *GeP3::from_bytes_negate_vartime(encode(point));
        const GeP3 canonical_minus = negate(point);
        EXPECT_EQ(encode(minus.to_p2().dbl()), encode(canonical_minus.to_p2().dbl()));
        EXPECT_EQ(to_hex(encode(point + minus.to_cached())), "01" + std::string(62, '0'));
        EXPECT_EQ(encode(minus + BI[7]), encode(canonical_minus + BI[7]));
    }
}

// The completed coordinates are left uncarried (but for those the ten-limb representation
// carries); at the largest inputs the formulas take (a negation for X, tight maxima elsewhere)
// each must stay within the products' bound and be exact.
TEST(PointOperations, CompletedCoordinatesAtTheirBounds) {
    const Fe tight_max = test::tight_max<Fe>();
    const Fe negation_max = -Fe{};
    const auto within_product_bound = [](const GeCompleted& c) {
        for (const Fe* f : {&c.x, &c.y, &c.z, &c.t})
            if (!test::is_product_operand(*f)) return false;
        return true;
    };
    const auto value = [](const Fe& f) { return to_hex(f.to_bytes()); };

    // Doubling: X' = (X + Y)^2 - X^2 - Y^2, Y' = Y^2 + X^2, Z' = Y^2 - X^2, T' = 2 Z^2 - Z'.
    for (const Fe& x : {negation_max, tight_max, Fe{}}) {
        const GeP2 p{x, tight_max, tight_max};
        const GeCompleted c = p.dbl();
        EXPECT_TRUE(within_product_bound(c));
        const Fe xx = square(x);
        const Fe yy = square(tight_max);
        const Fe zz = square(tight_max);
        EXPECT_EQ(value(c.x), value(carry(square(x + tight_max)) - carry(xx + yy)));
        EXPECT_EQ(value(c.y), value(yy + xx));
        EXPECT_EQ(value(c.z), value(yy - xx));
        EXPECT_EQ(value(c.t), value(carry(zz + zz) - (yy - xx)));
    }

    // Additions: a left operand with a negated X; a cached right operand made by to_cached from
    // a point at the tight maxima (so Y - X is uncarried, at its largest for a negated X), a
    // precomputed one at the tight maxima. Each sum and difference is checked against the
    // formula computed with carried operations.
    const GeP3 p{negation_max, tight_max, tight_max, tight_max};
    const GeCached cached = GeP3{negation_max, tight_max, tight_max, tight_max}.to_cached();
    const GePrecomp precomp{tight_max, tight_max, tight_max};
    const Fe sum_yx = carry(p.y + p.x);
    const Fe difference_yx = p.y - p.x;
    const Fe cached_d = carry(p.z * cached.z + p.z * cached.z);
    const Fe cached_c = cached.t2d * p.t;
    const Fe precomp_d = carry(p.z + p.z);
    const Fe precomp_c = precomp.xy2d * p.t;
    struct Case {
        const char* name;
        GeCompleted result;
        Fe a, b, d, c;
        bool adds;  // Z' = D + C, T' = D - C for a sum; the other way round for a difference
    };
    const Case cases[] = {
        {"p + cached", p + cached, sum_yx * cached.y_plus_x, difference_yx * cached.y_minus_x,
         cached_d, cached_c, true},
        {"p - cached", p - cached, sum_yx * cached.y_minus_x, difference_yx * cached.y_plus_x,
         cached_d, cached_c, false},
        {"p + precomp", p + precomp, sum_yx * precomp.y_plus_x, difference_yx * precomp.y_minus_x,
         precomp_d, precomp_c, true},
        {"p - precomp", p - precomp, sum_yx * precomp.y_minus_x, difference_yx * precomp.y_plus_x,
         precomp_d, precomp_c, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_TRUE(within_product_bound(k.result));
        EXPECT_EQ(value(k.result.x), value(k.a - k.b));
        EXPECT_EQ(value(k.result.y), value(carry(k.a + k.b)));
        EXPECT_EQ(value(k.result.z), value(k.adds ? carry(k.d + k.c) : k.d - k.c));
        EXPECT_EQ(value(k.result.t), value(k.adds ? k.d - k.c : carry(k.d + k.c)));
    }
}

TEST(PointEncoding, ZeroZEncodesAsZeroBytes) {
    const GeP2 degenerate{FE_ONE, FE_ONE, Fe{}};
    EXPECT_EQ(to_hex(degenerate.to_bytes()), std::string(64, '0'));
}

}  // namespace
}  // namespace quillgate::curve25519
