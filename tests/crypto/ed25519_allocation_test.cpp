// Verification and the curve arithmetic beneath it never touch the heap: this binary replaces
// the global operator new with a counting one and checks that a verification, accepted or
// refused, adds nothing to the count.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "crypto/ed25519.hpp"
#include "support/signer.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The replacements pair malloc with free; GCC cannot see that both sides are replaced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace quillgate::ed25519 {
namespace {

TEST(Ed25519Allocation, VerifyAllocatesNothing) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 42;
    const std::vector<std::uint8_t> message(300, 0x5a);
    const auto key = test::ed25519_public_key(seed);
    auto sig = test::ed25519_sign(seed, message);

    const long before = allocations.load();
    const bool accepted = verify(message, key, sig);
    sig[40] ^= 1;
    const bool refused = !verify(message, key, sig);
    const long after = allocations.load();

    EXPECT_TRUE(accepted);
    EXPECT_TRUE(refused);
    EXPECT_EQ(after - before, 0);

    // The counter does see allocations made in this binary.
    const std::vector<std::uint8_t> copy = message;
    EXPECT_GT(allocations.load(), after);
}

}  // namespace
}  // namespace quillgate::ed25519
