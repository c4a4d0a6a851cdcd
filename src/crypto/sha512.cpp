// SHA-512 (FIPS 180-4, section 6.4). The message schedule is a rolling window of sixteen words
// (`W`), expanded sixteen words at a time between groups of sixteen steps (`W::G`). Whole blocks
// are compressed straight from the caller's bytes; only a partial block is copied into the buffer.
#include "crypto/sha512.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "crypto/bytes.hpp"

namespace quillgate::sha512 {

namespace {

// FIPS 180-4, section 5.3.5: the initial hash value.
constexpr std::array<std::uint64_t, 8> INITIAL_HASH = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// FIPS 180-4, section 4.2.3: K0 to K79.
constexpr std::array<std::uint64_t, 80> K = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// FIPS 180-4, section 4.1.3.
constexpr std::uint64_t big_sigma0(std::uint64_t x) noexcept {
    return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39);
}
constexpr std::uint64_t big_sigma1(std::uint64_t x) noexcept {
    return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41);
}
constexpr std::uint64_t small_sigma0(std::uint64_t x) noexcept {
    return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7);
}
constexpr std::uint64_t small_sigma1(std::uint64_t x) noexcept {
    return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6);
}
// Ch and Maj in forms with fewer operations: Ch picks y where x has a one and z elsewhere;
// Maj is x AND y where those agree, else z.
constexpr std::uint64_t ch(std::uint64_t x, std::uint64_t y, std::uint64_t z) noexcept {
    return z ^ (x & (y ^ z));
}
constexpr std::uint64_t maj(std::uint64_t x, std::uint64_t y, std::uint64_t z) noexcept {
    return (x & y) | (z & (x | y));
}

// The working variables a to h.
using Vars = std::array<std::uint64_t, 8>;

// The message schedule as a window of sixteen words: W[16g + i] of the standard is word i of
// the window while group g runs.
struct W {
    std::array<std::uint64_t, 16> w;

    // Loads the sixteen message words of one block, big-endian.
    explicit W(std::span<const std::uint8_t, BLOCK_BYTES> block) noexcept {
        for (std::size_t i = 0; i < 16; ++i) w[i] = bytes::load_be64(bytes::word_at(block, 8 * i));
    }

    // Steps t = 16 * group to 16 * group + 15 of the compression on the working variables.
    void G(Vars& v, std::size_t group) const noexcept {
        auto [a, b, c, d, e, f, g, h] = v;
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint64_t t1 = h + big_sigma1(e) + ch(e, f, g) + K[16 * group + i] + w[i];
            const std::uint64_t t2 = big_sigma0(a) + maj(a, b, c);
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        v = {a, b, c, d, e, f, g, h};
    }

    // Replaces the window by the next sixteen schedule words, in place and in ascending order:
    // W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16]. Word i of the window holds
    // W[t-16] for the word t it becomes; its other inputs sit at i+14, i+9 and i+1 (mod 16),
    // already replaced exactly when they are among the new words.
    void expand() noexcept {
        for (std::size_t i = 0; i < 16; ++i) {
            w[i] +=
                small_sigma1(w[(i + 14) % 16]) + w[(i + 9) % 16] + small_sigma0(w[(i + 1) % 16]);
        }
    }
};

}  // namespace

State::State() noexcept : h(INITIAL_HASH) {}

std::size_t State::blocks(std::span<const std::uint8_t> in) noexcept {
    while (in.size() >= BLOCK_BYTES) {
        W w(in.first<BLOCK_BYTES>());
        Vars v = h;
        w.G(v, 0);
        w.expand();
        w.G(v, 1);
        w.expand();
        w.G(v, 2);
        w.expand();
        w.G(v, 3);
        w.expand();
        w.G(v, 4);
        for (std::size_t i = 0; i < 8; ++i) h[i] += v[i];
        in = in.subspan(BLOCK_BYTES);
    }
    return in.size();
}

void Hash::update(std::span<const std::uint8_t> in) noexcept {
    const std::size_t n = in.size();
    if (n == 0) return;
    total_ += n;
    const std::size_t take = std::min(BLOCK_BYTES - held_, n);
    std::memcpy(buffer_.data() + held_, in.data(), take);
    held_ += take;
    if (held_ == BLOCK_BYTES) {
        state_.blocks(buffer_);
        held_ = 0;
    }
    if (held_ == 0 && n > take) {
        const std::span<const std::uint8_t> rest = in.subspan(take);
        const std::size_t remainder = state_.blocks(rest);
        if (remainder != 0) std::memcpy(buffer_.data(), rest.last(remainder).data(), remainder);
        held_ = remainder;
    }
}

Digest Hash::finalize() noexcept {
    std::array<std::uint8_t, 2 * BLOCK_BYTES> area{};
    if (held_ != 0) std::memcpy(area.data(), buffer_.data(), held_);
    area[held_] = 0x80;
    const std::size_t tail = held_ < BLOCK_BYTES - 16 ? BLOCK_BYTES : 2 * BLOCK_BYTES;
    bytes::store_be64(std::span(area).subspan(tail - 8).first<8>(), total_ * 8);
    state_.blocks(std::span(area).first(tail));
    Digest out;
    for (std::size_t i = 0; i < 8; ++i) {
        bytes::store_be64(std::span(out).subspan(8 * i).first<8>(), state_.h[i]);
    }
    return out;
}

Digest hash(std::span<const std::uint8_t> in) noexcept {
    Hash hasher;
    hasher.update(in);
    return hasher.finalize();
}

}  // namespace quillgate::sha512
