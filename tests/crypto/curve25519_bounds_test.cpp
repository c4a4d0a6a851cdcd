// The limb bound of the product operands, checked in code by the builds that define
// QUILLGATE_CHECK_BOUNDS (debug, sanitizer and fuzz builds), in both field representations:
// every limb of an operand of mul and square stays below its bound (2^54 in radix 2^51,
// 2^(width + 2) in radix 2^25.5), and the first operand beyond it stops the program.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "crypto/curve25519.hpp"

namespace quillgate::curve25519 {
namespace {

template <typename F>
class ProductOperandBound : public ::testing::Test {};
using Representations = ::testing::Types<radix51::Fe, radix25_5::Fe>;
TYPED_TEST_SUITE(ProductOperandBound, Representations);

TYPED_TEST(ProductOperandBound, EveryLimbAtTheBoundStopsTheProduct) {
#ifndef QUILLGATE_CHECK_BOUNDS
    GTEST_SKIP() << "this build leaves the bound check out";
#else
    using F = TypeParam;
    using Limb = typename decltype(F::limb)::value_type;
    F tight{};
    for (std::size_t i = 0; i < F::limbs; ++i) tight.limb[i] = static_cast<Limb>(i + 1);
    const auto with_limb = [&tight](std::size_t i, std::uint64_t value) {
        F f = tight;
        f.limb[i] = static_cast<Limb>(value);
        return f;
    };
    for (std::size_t i = 0; i < F::limbs; ++i) {
        SCOPED_TRACE(i);
        // The largest limbs allowed pass.
        const F largest = with_limb(i, F::product_bound[i] - 1);
        EXPECT_EQ((largest * tight).to_bytes(), (tight * largest).to_bytes());
        EXPECT_EQ(square(largest).to_bytes(), (largest * largest).to_bytes());

        const F beyond = with_limb(i, F::product_bound[i]);
        EXPECT_DEATH((void)(beyond * tight), "mul operand beyond the 2\\^.* limb bound");
        EXPECT_DEATH((void)(tight * beyond), "mul operand beyond the 2\\^.* limb bound");
        EXPECT_DEATH((void)square(beyond), "square operand beyond the 2\\^.* limb bound");
    }
#endif
}

}  // namespace
}  // namespace quillgate::curve25519
