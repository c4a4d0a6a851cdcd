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

// The exact integer that the limbs denote, not reduced. Each limb goes to OpenSSL as eight
// little-endian bytes: BN_add_word takes a BN_ULONG, which has 32 bits on 32-bit targets.
inline Bn bn_from_fe(const curve25519::Fe& f) {
    Bn r = bn_new();
    for (int i = 4; i >= 0; --i) {
        const std::uint64_t limb = f.limb[static_cast<std::size_t>(i)];
        std::array<std::uint8_t, 8> bytes;
        for (std::size_t b = 0; b < 8; ++b) bytes[b] = static_cast<std::uint8_t>(limb >> (8 * b));
        BN_lshift(r.get(), r.get(), 51);
        BN_add(r.get(), r.get(), bn_from_le(bytes).get());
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

inline std::array<std::uint8_t, 32> canonical(const curve25519::Fe& f) {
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

// A field element whose limbs are uniform below 2^bits.
inline curve25519::Fe random_fe(std::mt19937_64& rng, int bits) {
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    curve25519::Fe f;
    for (auto& limb : f.limb) limb = rng() & mask;
    return f;
}

inline bool is_tight(const curve25519::Fe& f) {
    constexpr std::uint64_t two51 = std::uint64_t{1} << 51;
    return f.limb[0] < two51 && f.limb[1] < two51 && f.limb[2] <= two51 && f.limb[3] < two51 &&
           f.limb[4] < two51;
}

}  // namespace quillgate::test
