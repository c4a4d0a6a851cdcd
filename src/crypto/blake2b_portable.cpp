// The BLAKE2b compression function F (RFC 7693, section 3.2) in plain C++, for any CPU: the
// reference for the vector forms. Built without the auto-vectorizer (see src/CMakeLists.txt).
#include <bit>
#include <utility>

#include "crypto/blake2b_compress.hpp"
#include "crypto/bytes.hpp"

namespace quillgate::blake2b {

namespace {

using Words = std::array<std::uint64_t, 16>;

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
    v[B] = std::rotr(v[B] ^ v[C], 63);
}

// Message word I of the block.
template <std::size_t I>
[[gnu::always_inline]] inline std::uint64_t word(Block m) noexcept {
    return bytes::load_le64(m.subspan<8 * I, 8>());
}

// Round R: the permutation is a compile-time constant, so every message word is read straight
// from the block at a fixed offset, never through an index.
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

}  // namespace

void compress_portable(Chain& h, const Counter& t, const Flags& f, Blocks blocks) noexcept {
    // The chaining value and the counter stay in locals (registers) over the whole run, not
    // stored to h and read back at every block.
    Chain chain = h;
    Counter count = t;
    for (; blocks.size() >= BLAKE2B_BLOCKBYTES; blocks = blocks.subspan(BLAKE2B_BLOCKBYTES)) {
        Words v = {chain[0], chain[1], chain[2], chain[3], chain[4], chain[5], chain[6], chain[7],
                   IV[0],    IV[1],    IV[2],    IV[3],    IV[4],    IV[5],    IV[6],    IV[7]};
        v[12] ^= count[0];
        v[13] ^= count[1];
        v[14] ^= f[0];
        v[15] ^= f[1];

        rounds(v, blocks.first<BLAKE2B_BLOCKBYTES>(), std::make_index_sequence<ROUNDS>{});

        for (std::size_t i = 0; i < 8; ++i) chain[i] ^= v[i] ^ v[i + 8];
        count = next_counter(count);
    }
    h = chain;
}

}  // namespace quillgate::blake2b
