// The portable 128-bit integer behind the field multiplication on 32-bit targets: known answers
// everywhere, and on 64-bit hosts agreement with the compiler's own 128-bit integer.
#include "crypto/uint128.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace quillgate::curve25519 {
namespace {

constexpr std::uint64_t MAX64 = ~std::uint64_t{0};

TEST(PortableU128, ProductsMatchKnownAnswers) {
    struct Case {
        std::uint64_t a, b, lo, hi;
    };
    // Carries out of the middle column, both halves all ones, and a limb product of the field
    // at its largest (2^54 - 1 times 19 (2^54 - 1)).
    const Case cases[] = {
        {0, MAX64, 0, 0},
        {1, MAX64, MAX64, 0},
        {MAX64, MAX64, 1, 0xfffffffffffffffe},
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 0, 1},
        {0xffffffff, 0x100000001, MAX64, 0},
        {0xffffffff00000000, 0xffffffff, 0x100000000, 0xfffffffe},
        {0x3fffffffffffff, 0x4bfffffffffffed, 0xf680000000000013, 0x12fffffffffff},
        {0x0123456789abcdef, 0xfedcba9876543210, 0x2236d88fe5618cf0, 0x121fa00ad77d742},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mul64_portable(c.a, c.b), (PortableU128{c.lo, c.hi})) << c.a << " * " << c.b;
        EXPECT_EQ(mul64_portable(c.b, c.a), (PortableU128{c.lo, c.hi})) << c.b << " * " << c.a;
    }
}

TEST(PortableU128, SumsCarryAndWrapShiftsCrossTheHalves) {
    EXPECT_EQ(PortableU128{MAX64} + PortableU128{1}, (PortableU128{0, 1}));
    EXPECT_EQ((PortableU128{MAX64, 7} + PortableU128{MAX64, 1}), (PortableU128{MAX64 - 1, 9}));
    EXPECT_EQ((PortableU128{MAX64, MAX64} + PortableU128{1}), (PortableU128{0, 0}));
    PortableU128 x{MAX64 - 1, 3};
    x += std::uint64_t{5};
    EXPECT_EQ(x, (PortableU128{3, 4}));

    const PortableU128 y{0x0123456789abcdef, 0x7654321fedcba98};
    EXPECT_EQ(y >> 1, (PortableU128{0x0091a2b3c4d5e6f7, 0x3b2a190ff6e5d4c}));
    EXPECT_EQ(y >> 51, (PortableU128{0xa8643fdb97530024, 0xec}));
    EXPECT_EQ(y >> 63, (PortableU128{0xeca8643fdb97530, 0}));
    EXPECT_EQ(static_cast<std::uint64_t>(y), 0x0123456789abcdefu);
}

#if defined(__SIZEOF_INT128__)
__extension__ using Native = unsigned __int128;

PortableU128 from_native(Native n) {
    return PortableU128{static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n >> 64)};
}

// The column sums and carries of the field multiplication, done both ways: five products of a
// limb below 2^54 and 19 times such a limb, added up, shifted by 51 and carried on; every other
// round with full 64-bit factors, whose sums wrap modulo 2^128.
TEST(PortableU128, AgreesWithTheNativeIntegerOnFieldColumns) {
    std::mt19937_64 rng(128);
    constexpr std::uint64_t below_2_54 = (std::uint64_t{1} << 54) - 1;
    for (int round = 0; round < 20000; ++round) {
        const bool field = round % 2 == 0;
        Native native = 0;
        PortableU128 portable;
        for (int term = 0; term < 5; ++term) {
            const std::uint64_t f = field ? rng() & below_2_54 : rng();
            const std::uint64_t g = field ? 19 * (rng() & below_2_54) : rng();
            const Native product = static_cast<Native>(f) * g;
            ASSERT_EQ(mul64_portable(f, g), from_native(product)) << f << " * " << g;
            native += product;
            portable = portable + mul64_portable(f, g);
        }
        ASSERT_EQ(portable, from_native(native));
        const std::uint64_t carry = rng();
        native = (native >> 51) + carry;
        portable = portable >> 51;
        portable += carry;
        ASSERT_EQ(portable, from_native(native));
    }
}
#endif

}  // namespace
}  // namespace quillgate::curve25519
