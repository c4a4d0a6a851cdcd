// What the x86-64 vector compressions share: the working vector as four rows of four words in
// 256-bit registers, its start and its feed-forward, the turn to the diagonals and back, and
// the message word numbers of each vector. Included only by the x86-only compression files.
//
// Row a holds v0..v3, b v4..v7, c v8..v11, d v12..v15, so that one instruction runs a step of
// all four column G's. For the diagonal step, a, c and d turn (lane j then holds the diagonal G
// that uses b_j: a_{j-1}, b_j, c_{j+1}, d_{j+2}) and b stays put. b is the last row a G step
// finishes, so turning the other three keeps the permutations off the chain of dependent
// steps: they run while b is still being computed.
#pragma once

#include "crypto/blake2b_compress.hpp"

#if !QUILLGATE_BLAKE2B_X86
#error "x86-64 only"
#endif

#include <immintrin.h>

#define QUILLGATE_TARGET_AVX2 __attribute__((target("avx2")))

namespace quillgate::blake2b::x86 {

// Per round, the message word numbers of four vectors: the first and the second word of the
// column step, then of the diagonal step in lane order (lane j runs diagonal G number j-1).
using WordNumbers = std::array<std::uint64_t, 4>;

constexpr std::array<std::array<WordNumbers, 4>, 10> vector_schedule() {
    std::array<std::array<WordNumbers, 4>, 10> schedule{};
    for (std::size_t r = 0; r < 10; ++r) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            const std::size_t diagonal = (lane + 3) % 4;
            schedule[r][0][lane] = SIGMA[r][2 * lane];
            schedule[r][1][lane] = SIGMA[r][2 * lane + 1];
            schedule[r][2][lane] = SIGMA[r][8 + 2 * diagonal];
            schedule[r][3][lane] = SIGMA[r][8 + 2 * diagonal + 1];
        }
    }
    return schedule;
}

alignas(32) inline constexpr std::array<std::array<WordNumbers, 4>, 10> VECTOR_SCHEDULE =
    vector_schedule();

struct Rows {
    __m256i a, b, c, d;
};

// Lane j takes a_{j-1}, c_{j+1}, d_{j+2}.
[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline void to_diagonals(Rows& v) {
    v.a = _mm256_permute4x64_epi64(v.a, _MM_SHUFFLE(2, 1, 0, 3));
    v.c = _mm256_permute4x64_epi64(v.c, _MM_SHUFFLE(0, 3, 2, 1));
    v.d = _mm256_permute4x64_epi64(v.d, _MM_SHUFFLE(1, 0, 3, 2));
}

[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline void to_columns(Rows& v) {
    v.a = _mm256_permute4x64_epi64(v.a, _MM_SHUFFLE(0, 3, 2, 1));
    v.c = _mm256_permute4x64_epi64(v.c, _MM_SHUFFLE(2, 1, 0, 3));
    v.d = _mm256_permute4x64_epi64(v.d, _MM_SHUFFLE(1, 0, 3, 2));
}

// The working vector at the start of a compression: h in rows a and b, the IV in rows c and d,
// with the counter and the flags XORed into d (words 12 to 15).
[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline Rows initial_rows(const Chain& h,
                                                                      const Counter& t,
                                                                      const Flags& f) {
    const __m256i counter_and_flags =
        _mm256_set_epi64x(static_cast<long long>(f[1]), static_cast<long long>(f[0]),
                          static_cast<long long>(t[1]), static_cast<long long>(t[0]));
    return Rows{
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.data())),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.data() + 4)),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(IV.data())),
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(IV.data() + 4)),
                         counter_and_flags)};
}

// h ^= v_low ^ v_high; `start` holds h in rows a and b.
[[gnu::always_inline]] QUILLGATE_TARGET_AVX2 inline void feed_forward(Chain& h, const Rows& start,
                                                                      const Rows& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h.data()),
                        _mm256_xor_si256(start.a, _mm256_xor_si256(v.a, v.c)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h.data() + 4),
                        _mm256_xor_si256(start.b, _mm256_xor_si256(v.b, v.d)));
}

}  // namespace quillgate::blake2b::x86
