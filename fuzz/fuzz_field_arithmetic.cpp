// Field arithmetic modulo p = 2^255 - 19 (the target's representation) against BIGNUM on limb
// vectors anywhere within the bounds each operation accepts: mul and square take limbs below
// the product bound and return tight limbs equal to the product modulo p; to_bytes is the
// canonical value for limbs up to its maximum; carry keeps the value; from_bytes reads any 32
// bytes as their low 255 bits; invert_vartime is the inverse modulo p (zero for zero) for limbs
// up to to_bytes' maximum.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "crypto/curve25519.hpp"
#include "crypto/curve25519_reference.hpp"
#include "fuzz_target.hpp"

using namespace quillgate::fuzz;
namespace curve = quillgate::curve25519;
namespace reference = quillgate::test;

namespace {

using Limb = decltype(curve::Fe::limb)::value_type;

// Limb i masked to mask(i).
template <typename Mask>
curve::Fe read_fe(InputReader& input, Mask mask) {
    curve::Fe f{};
    for (std::size_t i = 0; i < curve::Fe::limbs; ++i) {
        f.limb[i] = static_cast<Limb>(input.u64() & mask(i));
    }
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

// F^-1 mod p, canonical; zero for zero.
std::array<std::uint8_t, 32> modular_inverse(const curve::Fe& f) {
    const reference::Bn p = reference::bn_p();
    reference::Bn value = reference::bn_new();
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};
    require(BN_nnmod(value.get(), reference::bn_from_fe(f).get(), p.get(), ctx.get()) == 1,
            "BN_nnmod");
    if (BN_is_zero(value.get())) return {};
    reference::Bn r = reference::bn_new();
    require(BN_mod_inverse(r.get(), value.get(), p.get(), ctx.get()) != nullptr, "BN_mod_inverse");
    return reference::bn_to_le<32>(r.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto below_product_bound = [](std::size_t i) { return curve::Fe::product_bound[i] - 1; };
    const auto wide_limb = [](std::size_t) {
        return std::bit_floor(curve::Fe::to_bytes_limb_max) - 1;
    };
    InputReader input({data, size});
    const curve::Fe f = read_fe(input, below_product_bound);
    const curve::Fe g = read_fe(input, below_product_bound);
    const curve::Fe wide = read_fe(input, wide_limb);
    const auto encoding = input.array<32>();

    const curve::Fe fg = f * g;
    require(reference::is_tight(fg), "a product is tight");
    require(fg.to_bytes() == product(f, g), "f*g is the product modulo p");

    const curve::Fe ff = curve::square(f);
    require(reference::is_tight(ff), "a square is tight");
    require(ff.to_bytes() == product(f, f), "square(f) is f*f modulo p");

    require(f.to_bytes() == reference::canonical(f), "to_bytes is canonical");
    require(wide.to_bytes() == reference::canonical(wide),
            "to_bytes is exact up to its limb maximum");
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

    const curve::Fe inverse = curve::invert_vartime(wide);
    require(reference::is_tight(inverse), "an inverse is tight");
    require(inverse.to_bytes() == modular_inverse(wide), "invert_vartime is the inverse modulo p");
    return 0;
}
