// Field arithmetic modulo p = 2^255 - 19 against BIGNUM on limb vectors anywhere within the
// bounds each operation accepts: mul and square take limbs < 2^54 and return tight limbs equal
// to the product modulo p; to_bytes is the canonical value for limbs < 2^62; carry keeps the
// value; from_bytes reads any 32 bytes as their low 255 bits.
#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/curve25519.hpp"
#include "crypto/curve25519_reference.hpp"
#include "fuzz_target.hpp"

using namespace quillgate::fuzz;
namespace curve = quillgate::curve25519;
namespace reference = quillgate::test;

namespace {

curve::Fe read_fe(InputReader& input, std::uint64_t bound_mask) {
    curve::Fe f{};
    for (auto& limb : f.limb) limb = input.u64() & bound_mask;
    return f;
}

// F*G mod p, canonical.
std::array<std::uint8_t, 32> product(const curve::Fe& f, const curve::Fe& g) {
    const reference::Bn p = reference::bn_p();
    reference::Bn r = reference::bn_new();
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};
    require(BN_mod_mul(r.get(), reference::bn_from_fe(f).get(), reference::bn_from_fe(g).get(),
                       p.get(), ctx.get()) == 1,
            "BN_mod_mul");
    return reference::bn_to_le<32>(r.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t below_2_54 = (std::uint64_t{1} << 54) - 1;
    constexpr std::uint64_t below_2_62 = (std::uint64_t{1} << 62) - 1;
    InputReader input({data, size});
    const curve::Fe f = read_fe(input, below_2_54);
    const curve::Fe g = read_fe(input, below_2_54);
    const curve::Fe wide = read_fe(input, below_2_62);
    const auto encoding = input.array<32>();

    const curve::Fe fg = f * g;
    require(reference::is_tight(fg), "a product is tight");
    require(fg.to_bytes() == product(f, g), "f*g is the product modulo p");

    const curve::Fe ff = curve::square(f);
    require(reference::is_tight(ff), "a square is tight");
    require(ff.to_bytes() == product(f, f), "square(f) is f*f modulo p");

    require(f.to_bytes() == reference::canonical(f), "to_bytes is canonical");
    require(wide.to_bytes() == reference::canonical(wide), "to_bytes is exact below 2^62");
    require(fg.is_zero() == (reference::canonical(fg) == std::array<std::uint8_t, 32>{}),
            "is_zero tests the canonical value");
    require(fg.is_negative() == ((reference::canonical(fg)[0] & 1) != 0),
            "is_negative is the parity of the canonical value");

    const curve::Fe carried = curve::carry(wide);
    require(reference::is_tight(carried), "carry makes limbs tight");
    require(carried.to_bytes() == reference::canonical(wide), "carry keeps the value");

    // Bit 255 dropped, nothing reduced: the loaded value is the low 255 bits.
    auto low_bits = encoding;
    low_bits[31] &= 0x7F;
    const curve::Fe loaded = curve::Fe::from_bytes(encoding);
    require(reference::bn_to_le<32>(reference::bn_from_fe(loaded).get()) == low_bits,
            "from_bytes loads the low 255 bits as they are");
    require(curve::Fe::from_bytes(fg.to_bytes()).to_bytes() == fg.to_bytes(),
            "a canonical encoding loads and encodes again unchanged");
    return 0;
}
