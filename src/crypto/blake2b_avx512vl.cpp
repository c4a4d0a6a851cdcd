// The BLAKE2b compression for x86-64 CPUs with AVX-512F and AVX-512VL: the row layout of the
// AVX2 form with one-instruction rotations and message words gathered by two-register
// permutations. Only 256-bit registers are used: while a 512-bit instruction is in flight,
// Intel cores close one of their three vector ports. Called only when the C library found
// these features usable; compiles to nothing elsewhere.
#include "crypto/blake2b_compress.hpp"

#if QUILLGATE_BLAKE2B_X86

#include <utility>

#include "crypto/blake2b_x86_rows.hpp"

#define QUILLGATE_TARGET_AVX512VL __attribute__((target("avx2,avx512f,avx512vl")))

namespace quillgate::blake2b {

namespace {

using x86::Rows;

// The message block as four vectors of four words.
struct Message {
    __m256i w0, w4, w8, w12;
};

// Vector N of round R's message words. A two-register permutation picks from words 0..7 and
// one from words 8..15; where a vector needs both halves, a blend with a compile-time mask
// (on any of the three vector ports) joins them. These depend on the message alone, so they
// run ahead of the rounds that use them.
template <std::size_t R, std::size_t N>
[[gnu::always_inline]] QUILLGATE_TARGET_AVX512VL inline __m256i gather(const Message& m) {
    constexpr x86::WordNumbers numbers = x86::VECTOR_SCHEDULE[R % 10][N];
    // Bit 2k of the dword blend mask (and bit 2k + 1) set: lane k takes a word from 8..15.
    constexpr int high_lanes = (numbers[0] >= 8 ? 0x03 : 0) | (numbers[1] >= 8 ? 0x0c : 0) |
                               (numbers[2] >= 8 ? 0x30 : 0) | (numbers[3] >= 8 ? 0xc0 : 0);
    const __m256i index =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(x86::VECTOR_SCHEDULE[R % 10][N].data()));
    if constexpr (high_lanes == 0) {
        return _mm256_permutex2var_epi64(m.w0, index, m.w4);
    } else if constexpr (high_lanes == 0xff) {
        return _mm256_permutex2var_epi64(m.w8, index, m.w12);
    } else {
        return _mm256_blend_epi32(_mm256_permutex2var_epi64(m.w0, index, m.w4),
                                  _mm256_permutex2var_epi64(m.w8, index, m.w12), high_lanes);
    }
}

// a + x as a value of its own. Left to itself, GCC reassociates a + x + b into (b + x) + a,
// which puts two additions instead of one on the chain that waits for b.
[[gnu::always_inline]] QUILLGATE_TARGET_AVX512VL inline __m256i add_ahead(__m256i a, __m256i x) {
    __m256i sum = _mm256_add_epi64(a, x);
    asm("" : "+v"(sum));
    return sum;
}

// G on all four lanes; the message word is added to a before b, as in the portable form.
[[gnu::always_inline]] QUILLGATE_TARGET_AVX512VL inline void mix(Rows& v, __m256i x, __m256i y) {
    v.a = _mm256_add_epi64(add_ahead(v.a, x), v.b);
    v.d = _mm256_ror_epi64(_mm256_xor_si256(v.d, v.a), 32);
    v.c = _mm256_add_epi64(v.c, v.d);
    v.b = _mm256_ror_epi64(_mm256_xor_si256(v.b, v.c), 24);
    v.a = _mm256_add_epi64(add_ahead(v.a, y), v.b);
    v.d = _mm256_ror_epi64(_mm256_xor_si256(v.d, v.a), 16);
    v.c = _mm256_add_epi64(v.c, v.d);
    v.b = _mm256_ror_epi64(_mm256_xor_si256(v.b, v.c), 63);
}

template <std::size_t... R>
[[gnu::always_inline]] QUILLGATE_TARGET_AVX512VL inline void rounds(Rows& v, const Message& m,
                                                                    std::index_sequence<R...>) {
    ((mix(v, gather<R, 0>(m), gather<R, 1>(m)), x86::to_diagonals(v),
      mix(v, gather<R, 2>(m), gather<R, 3>(m)), x86::to_columns(v)),
     ...);
}

// 32 bytes from two 16-byte loads. The hasher copies each block into its buffer in 16-byte
// moves just before compressing it; a 32-byte load across two such stores cannot be forwarded
// from them and would wait for both to reach the cache.
[[gnu::always_inline]] QUILLGATE_TARGET_AVX512VL inline __m256i load_32(const std::uint8_t* p) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 16),
                               reinterpret_cast<const __m128i*>(p));
}

// One block, out of line: GCC's code for the rounds inlined into the loop over the blocks ran
// slower.
[[gnu::noinline]] QUILLGATE_TARGET_AVX512VL void compress_block(Chain& h, const Counter& t,
                                                                const Flags& f, Block block) {
    // The message is read as little-endian words, the byte order of x86-64.
    const Message m{load_32(block.data()), load_32(block.data() + 32), load_32(block.data() + 64),
                    load_32(block.data() + 96)};
    const Rows start = x86::initial_rows(h, t, f);
    Rows v = start;
    rounds(v, m, std::make_index_sequence<ROUNDS>{});
    x86::feed_forward(h, start, v);
}

}  // namespace

QUILLGATE_TARGET_AVX512VL void compress_avx512vl(Chain& h, const Counter& t, const Flags& f,
                                                 Blocks blocks) noexcept {
    Counter count = t;
    for (; blocks.size() >= BLAKE2B_BLOCKBYTES; blocks = blocks.subspan(BLAKE2B_BLOCKBYTES)) {
        compress_block(h, count, f, blocks.first<BLAKE2B_BLOCKBYTES>());
        count = next_counter(count);
    }
}

}  // namespace quillgate::blake2b

#endif  // QUILLGATE_BLAKE2B_X86
