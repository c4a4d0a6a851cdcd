// The limb bound of the product operands, checked in code by the builds that define
// QUILLGATE_CHECK_BOUNDS (debug, sanitizer and fuzz builds): every limb of an operand of mul and
// square stays below 2^54, and the first operand beyond it stops the program.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "crypto/curve25519.hpp"

namespace quillgate::curve25519 {
namespace {

[[maybe_unused]] constexpr std::uint64_t BOUND = std::uint64_t{1} << 54;

[[maybe_unused]] Fe with_limb(std::size_t i, std::uint64_t value) {
    Fe f{{1, 2, 3, 4, 5}};
    f.limb[i] = value;
    return f;
}

TEST(ProductOperandBound, EveryLimbAtTheBoundStopsTheProduct) {
#ifndef QUILLGATE_CHECK_BOUNDS
    GTEST_SKIP() << "this build leaves the bound check out";
#else
    const Fe tight{{1, 2, 3, 4, 5}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // The largest limbs allowed pass.
        const Fe largest = with_limb(i, BOUND - 1);
        EXPECT_EQ((largest * tight).to_bytes(), (tight * largest).to_bytes());
        EXPECT_EQ(square(largest).to_bytes(), (largest * largest).to_bytes());

        const Fe beyond = with_limb(i, BOUND);
        EXPECT_DEATH((void)(beyond * tight), "mul operand beyond the 2\\^54 limb bound");
        EXPECT_DEATH((void)(tight * beyond), "mul operand beyond the 2\\^54 limb bound");
        EXPECT_DEATH((void)square(beyond), "square operand beyond the 2\\^54 limb bound");
    }
#endif
}

}  // namespace
}  // namespace quillgate::curve25519
