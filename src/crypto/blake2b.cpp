// BLAKE2b (RFC 7693), unkeyed. The last block of the message is always kept back in the
// 256-byte buffer, since only finalize knows which block is the final one.
#include "quillgate/blake2b.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "crypto/bytes.hpp"

namespace quillgate {

namespace {

// RFC 7693, section 2.6: the initialisation vector (the SHA-512 initial hash value).
constexpr std::array<std::uint64_t, 8> IV = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// RFC 7693, section 2.7: the message word permutations; rounds 10 and 11 reuse rows 0 and 1.
constexpr std::array<std::array<std::uint8_t, 16>, 10> SIGMA = {{
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
}};

constexpr std::size_t ROUNDS = 12;

using Words = std::array<std::uint64_t, 16>;

// x rotated right by 63 bits. GCC and clang emit this rotation as the short form of a rotate
// left by one, which Intel cores run as two micro-ops on the two shift ports; measured here it
// takes about 1.35 cycles in a dependency chain against 1 for the one-micro-op `ror $63`. A
// quarter of BLAKE2b's rotations are this one, each on the chain of dependent steps of a G.
[[gnu::always_inline]] inline std::uint64_t rotr63(std::uint64_t x) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    asm("rorq $63, %0" : "+r"(x));
    return x;
#else
    return std::rotr(x, 63);
#endif
}

// The mixing function G (RFC 7693, section 3.1) on v[A], v[B], v[C], v[D]. The message word is
// added before v[B], the later of the two, so that it stays off the chain of dependent steps.
template <std::size_t A, std::size_t B, std::size_t C, std::size_t D>
[[gnu::always_inline]] inline void mix(Words& v, std::uint64_t x, std::uint64_t y) noexcept {
    v[A] = v[A] + x + v[B];
    v[D] = std::rotr(v[D] ^ v[A], 32);
    v[C] = v[C] + v[D];
    v[B] = std::rotr(v[B] ^ v[C], 24);
    v[A] = v[A] + y + v[B];
    v[D] = std::rotr(v[D] ^ v[A], 16);
    v[C] = v[C] + v[D];
    v[B] = rotr63(v[B] ^ v[C]);
}

using Block = std::span<const std::uint8_t, BLAKE2B_BLOCKBYTES>;

// Message word I of the block.
template <std::size_t I>
[[gnu::always_inline]] inline std::uint64_t word(Block m) noexcept {
    return bytes::load_le64(m.subspan<8 * I, 8>());
}

// Round R: the permutation is a compile-time constant, so every message word is read straight
// from the block at a fixed offset, a load folded into its addition, never through an index.
template <std::size_t R>
[[gnu::always_inline]] inline void round(Words& v, Block m) noexcept {
    constexpr std::array<std::uint8_t, 16> s = SIGMA[R % 10];
    mix<0, 4, 8, 12>(v, word<s[0]>(m), word<s[1]>(m));
    mix<1, 5, 9, 13>(v, word<s[2]>(m), word<s[3]>(m));
    mix<2, 6, 10, 14>(v, word<s[4]>(m), word<s[5]>(m));
    mix<3, 7, 11, 15>(v, word<s[6]>(m), word<s[7]>(m));
    mix<0, 5, 10, 15>(v, word<s[8]>(m), word<s[9]>(m));
    mix<1, 6, 11, 12>(v, word<s[10]>(m), word<s[11]>(m));
    mix<2, 7, 8, 13>(v, word<s[12]>(m), word<s[13]>(m));
    mix<3, 4, 9, 14>(v, word<s[14]>(m), word<s[15]>(m));
}

template <std::size_t... R>
[[gnu::always_inline]] inline void rounds(Words& v, Block m, std::index_sequence<R...>) noexcept {
    (round<R>(v, m), ...);
}

// A broken caller contract: no input of the tool reaches this.
[[noreturn]] void contract_broken(const char* condition) noexcept {
    std::fprintf(stderr, "BLAKE2b assertion failed: %s\n", condition);
    std::abort();
}

}  // namespace

Blake2b::Blake2b(std::size_t outlen) noexcept : h_(IV), digest_length_(outlen) {
    if (!(outlen > 0 && outlen <= BLAKE2B_OUTBYTES)) {
        contract_broken("outlen > 0 && outlen <= BLAKE2B_OUTBYTES");
    }
    // Parameter block word 0: digest length, key length 0, fanout 1, depth 1.
    h_[0] ^= 0x01010000 ^ static_cast<std::uint64_t>(outlen);
}

void Blake2b::add_to_counter(std::uint64_t n) noexcept {
    t_[0] += n;
    if (t_[0] < n) ++t_[1];  // the low word wrapped: carry into the high word
}

void Blake2b::update(std::span<const std::uint8_t> in) noexcept {
    if (in.empty()) return;
    // A block is compressed only when at least one more byte follows it. The first pass fills
    // the buffer up to 256 bytes; after it 128 bytes are held and every pass copies exactly
    // one block, a copy of constant size that the compiler inlines.
    const std::size_t fill = buffer_.size() - buflen_;
    if (in.size() > fill) {
        std::memcpy(buffer_.data() + buflen_, in.data(), fill);
        in = in.subspan(fill);
        compress_first_block();
        while (in.size() > BLAKE2B_BLOCKBYTES) {
            std::memcpy(buffer_.data() + BLAKE2B_BLOCKBYTES, in.data(), BLAKE2B_BLOCKBYTES);
            in = in.subspan(BLAKE2B_BLOCKBYTES);
            compress_first_block();
        }
    }
    std::memcpy(buffer_.data() + buflen_, in.data(), in.size());
    buflen_ += in.size();
}

// With 256 bytes in the buffer: counts and compresses the first block and moves the second
// block to the front, so that 128 bytes are held.
void Blake2b::compress_first_block() noexcept {
    add_to_counter(BLAKE2B_BLOCKBYTES);
    compress();
    std::memcpy(buffer_.data(), buffer_.data() + BLAKE2B_BLOCKBYTES, BLAKE2B_BLOCKBYTES);
    buflen_ = BLAKE2B_BLOCKBYTES;
}

void Blake2b::finalize(std::span<std::uint8_t> out) noexcept {
    if (!(out.size() == digest_length_)) contract_broken("out.size() == digest_length");
    if (buflen_ > BLAKE2B_BLOCKBYTES) {
        add_to_counter(BLAKE2B_BLOCKBYTES);
        compress();
        buflen_ -= BLAKE2B_BLOCKBYTES;
        std::memcpy(buffer_.data(), buffer_.data() + BLAKE2B_BLOCKBYTES, buflen_);
    }
    add_to_counter(buflen_);
    f_[0] = ~std::uint64_t{0};
    std::memset(buffer_.data() + buflen_, 0, buffer_.size() - buflen_);
    compress();

    std::array<std::uint8_t, BLAKE2B_OUTBYTES> digest;
    for (std::size_t i = 0; i < 8; ++i) {
        bytes::store_le64(std::span(digest).subspan(8 * i).first<8>(), h_[i]);
    }
    std::memcpy(out.data(), digest.data(), out.size());
}

// The compression function F (RFC 7693, section 3.2) on the first block of the buffer.
void Blake2b::compress() noexcept {
    const std::span<const std::uint8_t, BLAKE2B_BLOCKBYTES> block =
        std::span(buffer_).first<BLAKE2B_BLOCKBYTES>();

    // Word by word: copied as one block, the chaining value would be read back in 16-byte
    // loads right after the previous block stored it in 8-byte words, stalling store
    // forwarding on every block.
    Words v = {h_[0], h_[1], h_[2], h_[3], h_[4], h_[5], h_[6], h_[7],
               IV[0], IV[1], IV[2], IV[3], IV[4], IV[5], IV[6], IV[7]};
    v[12] ^= t_[0];
    v[13] ^= t_[1];
    v[14] ^= f_[0];
    v[15] ^= f_[1];

    rounds(v, block, std::make_index_sequence<ROUNDS>{});

    for (std::size_t i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

}  // namespace quillgate
