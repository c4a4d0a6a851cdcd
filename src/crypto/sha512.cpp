// SHA-512 (FIPS 180-4, section 6.4). The message schedule is a rolling window of sixteen words
// (`W`), expanded sixteen words at a time between groups of sixteen steps (`W::G`). Whole blocks
// are compressed straight from the caller's bytes; only a partial block is copied into the buffer.
#include "crypto/sha512.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "crypto/bytes.hpp"

namespace quillgate::sha512 {

namespace {

// FIPS 180-4, section 5.3.5: the initial hash value.
constexpr std::array<std::uint64_t, 8> INITIAL_HASH = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// FIPS 180-4, section 4.2.3: K0 to K79.
alignas(16) constexpr std::array<std::uint64_t, 80> K = {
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
// Sigma0 is nested, ROTR^28(x ^ ROTR^6(x ^ ROTR^5(x))) = ROTR^28 ^ ROTR^34 ^ ROTR^39, which
// saves two register copies on x86-64 (its rotate overwrites its operand) at the cost of a
// longer chain; a's new value has that slack, e's has not, so Sigma1 keeps its three parallel
// rotations (nesting Sigma0 measured about 3% faster, nesting Sigma1 too about 2% slower).
constexpr std::uint64_t big_sigma0(std::uint64_t x) noexcept {
    return std::rotr(std::rotr(std::rotr(x, 5) ^ x, 6) ^ x, 28);
}
constexpr std::uint64_t big_sigma1(std::uint64_t x) noexcept {
    return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41);
}
// Ch(e, f, g) = (e AND f) XOR (NOT e AND g), written with one operation fewer.
constexpr std::uint64_t ch(std::uint64_t e, std::uint64_t f, std::uint64_t g) noexcept {
    return g ^ (e & (f ^ g));
}
// The working variables a to h, as positions 0 to 7.
using Vars = std::array<std::uint64_t, 8>;

// Two schedule words side by side. The schedule's only operations are 64-bit additions, shifts
// and XORs, which a 128-bit vector does on both words at once (SSE2 on x86-64, which every
// x86-64 processor has); the compression steps stay in general registers.
using Pair = std::uint64_t __attribute__((vector_size(16)));

template <int Bits>
[[gnu::always_inline]] inline Pair rotr(Pair x) noexcept {
    return (x >> Bits) ^ (x << (64 - Bits));
}
// sigma0 = ROTR^1 ^ ROTR^8 ^ SHR^7 with the shifts shared: x>>1 ^ x>>7 ^ x>>8 is
// t ^ (x ^ t)>>7 for t = x>>1, and x<<63 ^ x<<56 is (x ^ x<<7)<<56; eight operations, not nine.
[[gnu::always_inline]] inline Pair small_sigma0(Pair x) noexcept {
    const Pair t = x >> 1;
    return (t ^ ((x ^ t) >> 7)) ^ ((x ^ (x << 7)) << 56);
}
[[gnu::always_inline]] inline Pair small_sigma1(Pair x) noexcept {
    return rotr<19>(x) ^ rotr<61>(x) ^ (x >> 6);
}
// Words 1 and 2 of the four in lo and hi: the pair that straddles two pairs.
[[gnu::always_inline]] inline Pair straddle(Pair lo, Pair hi) noexcept {
    return __builtin_shufflevector(lo, hi, 1, 2);
}

// An empty statement that the compiler must assume reads `p`: what was stored there stays in
// memory. The steps below then read W[t] + K[t] with a load folded into an addition, on a load
// port; left to itself GCC moves each word from a vector register into a general one, which
// costs one or two micro-ops on the very ports the steps need (measured about 10% slower).
[[gnu::always_inline]] inline void keep_in_memory(const void* p) noexcept {
    asm("" : : "r"(p) : "memory");
}

// The message schedule as a window of sixteen words: W[16g + i] of the standard is word i of
// the window while group g runs. The steps read W[t] + K[t] from `wk`, which G fills from the
// window, so the sixteen words take no general register during the steps.
struct W {
    std::array<Pair, 8> w;
    alignas(16) std::array<std::uint64_t, 16> wk;

    // Loads the sixteen message words of one block, big-endian.
    [[gnu::always_inline]] explicit W(std::span<const std::uint8_t, BLOCK_BYTES> block) noexcept {
        for (std::size_t j = 0; j < 8; ++j) {
            w[j] = Pair{bytes::load_be64(bytes::word_at(block, 16 * j)),
                        bytes::load_be64(bytes::word_at(block, 16 * j + 8))};
        }
    }

    // Steps t = 16g to 16g + 15 of the compression on the working variables `v`.
    [[gnu::always_inline]] void G(Vars& v, std::size_t g) noexcept {
        for (std::size_t j = 0; j < 8; ++j) {
            const Pair sum = w[j] + Pair{K[16 * g + 2 * j], K[16 * g + 2 * j + 1]};
            std::memcpy(&wk[2 * j], &sum, sizeof sum);
        }
        keep_in_memory(wk.data());
        steps(v, std::make_index_sequence<16>{});
    }

    // Replaces the window by the next sixteen schedule words, in place and in ascending order,
    // two at a time: W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16]. For words
    // t and t+1 every input is an older word, or a new one already computed.
    [[gnu::always_inline]] void expand() noexcept {
        for (std::size_t j = 0; j < 8; ++j) {
            w[j] += small_sigma1(w[(j + 7) & 7]) + straddle(w[(j + 4) & 7], w[(j + 5) & 7]) +
                    small_sigma0(straddle(w[j], w[(j + 1) & 7]));
        }
    }

private:
    // One step t = 16g + I. Rather than moving the eight variables along, step I reads them at
    // positions rotated by I: a is v[(8 - I) % 8], b the next one, and so on.
    template <std::size_t I>
    [[gnu::always_inline]] void step(Vars& v, std::uint64_t& bc) const noexcept {
        constexpr std::size_t r = 8 - I % 8;
        const std::uint64_t a = v[(r + 0) & 7], b = v[(r + 1) & 7];
        const std::uint64_t e = v[(r + 4) & 7], f = v[(r + 5) & 7], g7 = v[(r + 6) & 7];
        std::uint64_t& d = v[(r + 3) & 7];
        std::uint64_t& h = v[(r + 7) & 7];
        const std::uint64_t t1 = h + big_sigma1(e) + ch(e, f, g7) + wk[I];
        d += t1;
        // Maj(a, b, c) = b XOR ((a XOR b) AND (b XOR c)); b XOR c is the previous step's
        // a XOR b, carried in `bc`, which saves an operation per step.
        const std::uint64_t ab = a ^ b;
        h = t1 + big_sigma0(a) + (b ^ (ab & bc));
        bc = ab;
    }

    template <std::size_t... I>
    [[gnu::always_inline]] void steps(Vars& v, std::index_sequence<I...>) const noexcept {
        std::uint64_t bc = v[1] ^ v[2];
        (step<I>(v, bc), ...);
    }
};

}  // namespace

State::State() noexcept : h(INITIAL_HASH) {}

std::size_t State::blocks(std::span<const std::uint8_t> in) noexcept {
    while (in.size() >= BLOCK_BYTES) {
        W w(in.first<BLOCK_BYTES>());
        // Sixteen steps move the variables round twice, so after each group a to h are back
        // at positions 0 to 7.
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
