// Verification and the curve arithmetic beneath it never touch the heap: this binary counts
// operator new (allocation_counter.cpp) and checks that a verification, accepted or refused,
// adds nothing to the count.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "crypto/allocation_counter.hpp"
#include "crypto/ed25519.hpp"
#include "support/oracle.hpp"

namespace quillgate::ed25519 {
namespace {

TEST(Ed25519Allocation, VerifyAllocatesNothing) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 42;
    const std::vector<std::uint8_t> message(300, 0x5a);
    const auto key = test::ed25519_public_key(seed);
    auto sig = test::ed25519_sign(seed, message);

    const std::size_t before = test::allocations();
    const bool accepted = verify(message, key, sig);
    sig[40] ^= 1;
    const bool refused = !verify(message, key, sig);
    const std::size_t after = test::allocations();

    EXPECT_TRUE(accepted);
    EXPECT_TRUE(refused);
    EXPECT_EQ(after - before, 0U);

    // The counter does see allocations made in this binary.
    test::probe_allocation();
    EXPECT_GT(test::allocations(), after);
}

}  // namespace
}  // namespace quillgate::ed25519
