// The BLAKE2b compression for x86-64 CPUs with AVX2: the four columns (then diagonals) of the
// working vector in 256-bit registers, rotations as byte shuffles, message words broadcast and
// blended. Called only when the C library found AVX2 usable; compiles to nothing elsewhere.
#include "crypto/blake2b_compress.hpp"

#if QUILLGATE_BLAKE2B_X86

#include <utility>

#include "crypto/blake2b_x86_rows.hpp"
#include "crypto/bytes.hpp"

namespace quillgate::blake2b {

namespace {

using x86::Rows;

// Vector N of round R's message words: four 8-byte broadcasts straight from the block (load
// ports only) joined by three blends, which run on any vector port. AVX2's one-register
// permutations would need up to four shuffles per vector, all on one port.
template <std::size_t R, std::size_t N>
[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline __m256i gather(Block block) {
    constexpr x86::WordNumbers numbers = x86::VECTOR_SCHEDULE[R % 10][N];
    auto broadcast = [block](std::size_t number) QUILLGATE_TARGET_AVX2 {
        return _mm256_set1_epi64x(
            static_cast<long long>(bytes::load_le64(block.subspan(8 * number).first<8>())));
    };
    const __m256i lanes01 = _mm256_blend_epi32(broadcast(numbers[0]), broadcast(numbers[1]), 0x0c);
    const __m256i lanes23 = _mm256_blend_epi32(broadcast(numbers[2]), broadcast(numbers[3]), 0xc0);
    return _mm256_blend_epi32(lanes01, lanes23, 0xf0);
}

// a + x as a value of its own. Left to itself, GCC reassociates a + x + b into (b + x) + a,
// which puts two additions instead of one on the chain that waits for b.
[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline __m256i add_ahead(__m256i a, __m256i x) {
    __m256i sum = _mm256_add_epi64(a, x);
    asm("" : "+x"(sum));
    return sum;
}

// Rotations by whole bytes are byte shuffles within each word.
[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline __m256i rotr32(__m256i x) {
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}

[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline __m256i rotr24(__m256i x) {
    const __m256i bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3,
                                           4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, bytes);
}

[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline __m256i rotr16(__m256i x) {
    const __m256i bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2,
                                           3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, bytes);
}

// x + x is the shift left by one; it runs beside the shift right.
[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline __m256i rotr63(__m256i x) {
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

// G on all four lanes; the message word is added to a before b, as in the portable form.
[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline void mix(Rows& v, __m256i x, __m256i y) {
    v.a = _mm256_add_epi64(add_ahead(v.a, x), v.b);
    v.d = rotr32(_mm256_xor_si256(v.d, v.a));
    v.c = _mm256_add_epi64(v.c, v.d);
    v.b = rotr24(_mm256_xor_si256(v.b, v.c));
    v.a = _mm256_add_epi64(add_ahead(v.a, y), v.b);
    v.d = rotr16(_mm256_xor_si256(v.d, v.a));
    v.c = _mm256_add_epi64(v.c, v.d);
    v.b = rotr63(_mm256_xor_si256(v.b, v.c));
}

template <std::size_t... R>
[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline void rounds(Rows& v, Block block,
                                                                std::index_sequence<R...>) {
    ((mix(v, gather<R, 0>(block), gather<R, 1>(block)), x86::to_diagonals(v),
      mix(v, gather<R, 2>(block), gather<R, 3>(block)), x86::to_columns(v)),
     ...);
}

}  // namespace

QUILLGATE_TARGET_AVX2 void compress_avx2(Chain& h, const Counter& t, const Flags& f,
                                         Blocks blocks) noexcept {
    Counter count = t;
    for (std::size_t at = 0; at + BLAKE2B_BLOCKBYTES <= blocks.size(); at += BLAKE2B_BLOCKBYTES) {
        const Rows start = x86::initial_rows(h, count, f);
        Rows v = start;
        rounds(v, blocks.subspan(at).first<BLAKE2B_BLOCKBYTES>(),
               std::make_index_sequence<ROUNDS>{});
        x86::feed_forward(h, start, v);
        count = next_counter(count);
    }
}

}  // namespace quillgate::blake2b

#endif  // QUILLGATE_BLAKE2B_X86
