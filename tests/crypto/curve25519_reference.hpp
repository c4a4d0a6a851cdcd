// Slow, independent reference arithmetic for the curve25519 tests: OpenSSL's BIGNUM for
// integers modulo p and L, and random field elements with chosen limb bounds.
#pragma once

#include <openssl/bn.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "crypto/curve25519.hpp"

namespace quillgate::test {

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline Bn bn_new() {
    Bn bn{BN_new()};
    if (!bn) throw std::runtime_error("BN_new failed");
    return bn;
}

inline Bn bn_dec(const char* decimal) {
    BIGNUM* raw = nullptr;
    if (BN_dec2bn(&raw, decimal) == 0) throw std::runtime_error("BN_dec2bn failed");
    return Bn{raw};
}

inline Bn bn_copy(const BIGNUM* a) { return Bn{BN_dup(a)}; }

// Little-endian bytes of any length as an unsigned integer.
template <typename Bytes>
Bn bn_from_le(const Bytes& bytes) {
    return Bn{BN_lebin2bn(std::data(bytes), static_cast<int>(std::size(bytes)), nullptr)};
}

// The low N bytes of a non-negative integer below 2^(8N), little-endian.
template <std::size_t N>
std::array<std::uint8_t, N> bn_to_le(const BIGNUM* a) {
    std::array<std::uint8_t, N> out{};
    if (BN_bn2lebinpad(a, out.data(), static_cast<int>(N)) != static_cast<int>(N))
        throw std::runtime_error("BN_bn2lebinpad: value too large");
    return out;
}

// p = 2^255 - 19.
inline Bn bn_p() {
    Bn p = bn_new();
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    return p;
}

// The exact integer that the limbs denote, not reduced, in either representation. Each limb
// goes to OpenSSL as eight little-endian bytes: BN_add_word takes a BN_ULONG, which has 32 bits
// on 32-bit targets.
template <typename F>
    requires requires { F::limbs; }
Bn bn_from_fe(const F& f) {
    Bn r = bn_new();
    for (std::size_t i = 0; i < F::limbs; ++i) {
        const std::uint64_t limb = f.limb[i];
        std::array<std::uint8_t, 8> bytes;
        for (std::size_t b = 0; b < 8; ++b) bytes[b] = static_cast<std::uint8_t>(limb >> (8 * b));
        Bn term = bn_from_le(bytes);
        BN_lshift(term.get(), term.get(), static_cast<int>(F::offset[i]));
        BN_add(r.get(), r.get(), term.get());
    }
    return r;
}

// a mod m in [0, m).
inline Bn bn_mod(const BIGNUM* a, const BIGNUM* m) {
    Bn r = bn_new();
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};
    BN_nnmod(r.get(), a, m, ctx.get());
    return r;
}

// The canonical 32-byte encoding of a mod p.
inline std::array<std::uint8_t, 32> canonical(const BIGNUM* a) {
    const Bn p = bn_p();
    const Bn r = bn_mod(a, p.get());
    return bn_to_le<32>(r.get());
}

template <typename F>
    requires requires { F::limbs; }
std::array<std::uint8_t, 32> canonical(const F& f) {
    return canonical(bn_from_fe(f).get());
}

// base^exp mod p.
inline std::array<std::uint8_t, 32> pow_mod_p(const BIGNUM* base, const BIGNUM* exp) {
    const Bn p = bn_p();
    Bn r = bn_new();
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx{BN_CTX_new(), BN_CTX_free};
    BN_mod_exp(r.get(), base, exp, p.get(), ctx.get());
    return bn_to_le<32>(r.get());
}

// A field element whose limb i is uniform below 2^(width_i + headroom): headroom 0 gives
// limbs of their nominal width.
template <typename F = curve25519::Fe>
F random_fe(std::mt19937_64& rng, unsigned headroom) {
    F f{};
    for (std::size_t i = 0; i < F::limbs; ++i) {
        const std::uint64_t mask = (std::uint64_t{1} << (F::width[i] + headroom)) - 1;
        f.limb[i] = static_cast<typename decltype(F::limb)::value_type>(rng() & mask);
    }
    return f;
}

// Limb i below 2^width_i, limb 2 up to 2^width_2: what mul, square and carry make.
template <typename F>
bool is_tight(const F& f) {
    for (std::size_t i = 0; i < F::limbs; ++i) {
        const std::uint64_t two_w = std::uint64_t{1} << F::width[i];
        if (i == 2 ? f.limb[i] > two_w : f.limb[i] >= two_w) return false;
    }
    return true;
}

// Every limb below the bound of the product operands.
template <typename F>
bool is_product_operand(const F& f) {
    for (std::size_t i = 0; i < F::limbs; ++i) {
        if (f.limb[i] >= F::product_bound[i]) return false;
    }
    return true;
}

// The element whose limb i is value(i, 2^width_i).
template <typename F, typename Value>
F limbs_of(Value value) {
    F f{};
    for (std::size_t i = 0; i < F::limbs; ++i) {
        f.limb[i] = static_cast<typename decltype(F::limb)::value_type>(
            value(i, std::uint64_t{1} << F::width[i]));
    }
    return f;
}

// The largest tight element: every limb 2^width_i - 1, limb 2 at 2^width_2.
template <typename F>
F tight_max() {
    return limbs_of<F>(
        [](std::size_t i, std::uint64_t two_w) { return i == 2 ? two_w : two_w - 1; });
}

}  // namespace quillgate::test
