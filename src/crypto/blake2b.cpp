// BLAKE2b (RFC 7693), unkeyed. The last block of the message is always kept back in the
// 256-byte buffer, since only finalize knows which block is the final one.
#include "quillgate/blake2b.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "crypto/blake2b.hpp"
#include "crypto/bytes.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILLGATE_BLAKE2B_VECTOR 1
#include <immintrin.h>
// The C library's view of the CPU; its header is C that only GCC also takes as C++.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#define QUILLGATE_CPU_FEATURES_FROM_LIBC 1
#include <sys/platform/x86.h>
#endif
#endif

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

using Chain = std::array<std::uint64_t, 8>;
using Counter = std::array<std::uint64_t, 2>;
using Flags = std::array<std::uint64_t, 2>;

// The compression function F (RFC 7693, section 3.2), word by word: the reference for the
// vector forms.
void compress_portable(Chain& h, const Counter& t, const Flags& f, Block block) noexcept {
    // Word by word: copied as one block, the chaining value would be read back in 16-byte
    // loads right after the previous block stored it in 8-byte words, stalling store
    // forwarding on every block.
    Words v = {h[0],  h[1],  h[2],  h[3],  h[4],  h[5],  h[6],  h[7],
               IV[0], IV[1], IV[2], IV[3], IV[4], IV[5], IV[6], IV[7]};
    v[12] ^= t[0];
    v[13] ^= t[1];
    v[14] ^= f[0];
    v[15] ^= f[1];

    rounds(v, block, std::make_index_sequence<ROUNDS>{});

    for (std::size_t i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

#if QUILLGATE_BLAKE2B_VECTOR

// The vector forms hold the working vector as four rows of four words, a = v0..v3,
// b = v4..v7, c = v8..v11, d = v12..v15, so that one instruction runs a step of all four
// column G's. For the diagonal step, a, c and d turn (lane j then holds the diagonal G that
// uses b_j: a_{j-1}, b_j, c_{j+1}, d_{j+2}) and b stays put. b is the last row a G step
// finishes, so turning the other three keeps the three-cycle permutations off the chain of
// dependent steps: they run while b is still being computed. That chain, twelve one-cycle
// steps per half round (thirteen with AVX2, whose rotation by 63 takes two), is what bounds
// the speed; everything else fits beside it.
//
// Only 256-bit registers are used: with a 512-bit instruction in flight, Intel cores close one
// of the three vector ports, and a 512-bit form of the message gathering measured about 15%
// slower.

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

alignas(32) constexpr std::array<std::array<WordNumbers, 4>, 10> VECTOR_SCHEDULE =
    vector_schedule();

#define QUILLGATE_AVX2 __attribute__((target("avx2")))
#define QUILLGATE_AVX512VL __attribute__((target("avx512f,avx512vl")))

struct Rows {
    __m256i a, b, c, d;
};

// Lane j takes a_{j-1}, c_{j+1}, d_{j+2}; AVX2 has this permutation, so both forms share it.
[[gnu::always_inline]] QUILLGATE_AVX2 inline void to_diagonals(Rows& v) {
    v.a = _mm256_permute4x64_epi64(v.a, _MM_SHUFFLE(2, 1, 0, 3));
    v.c = _mm256_permute4x64_epi64(v.c, _MM_SHUFFLE(0, 3, 2, 1));
    v.d = _mm256_permute4x64_epi64(v.d, _MM_SHUFFLE(1, 0, 3, 2));
}

[[gnu::always_inline]] QUILLGATE_AVX2 inline void to_columns(Rows& v) {
    v.a = _mm256_permute4x64_epi64(v.a, _MM_SHUFFLE(0, 3, 2, 1));
    v.c = _mm256_permute4x64_epi64(v.c, _MM_SHUFFLE(2, 1, 0, 3));
    v.d = _mm256_permute4x64_epi64(v.d, _MM_SHUFFLE(1, 0, 3, 2));
}

// The working vector at the start of a compression: h in rows a and b, the IV in rows c and d,
// with the counter and the flags XORed into d (words 12 to 15).
[[gnu::always_inline]] QUILLGATE_AVX2 inline Rows initial_rows(const Chain& h, const Counter& t,
                                                               const Flags& f) {
    const __m256i counter_and_flags =
        _mm256_set_epi64x(static_cast<long long>(f[1]), static_cast<long long>(f[0]),
                          static_cast<long long>(t[1]), static_cast<long long>(t[0]));
    return Rows{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.data())),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h.data() + 4)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(IV.data())),
                _mm256_xor_si256(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(IV.data() + 4)),
                    counter_and_flags)};
}

// h ^= v_low ^ v_high; `start` holds h in rows a and b. (With AVX-512VL, GCC joins each pair of
// XORs into one three-way instruction.)
[[gnu::always_inline]] QUILLGATE_AVX2 inline void feed_forward(Chain& h, const Rows& start,
                                                               const Rows& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h.data()),
                        _mm256_xor_si256(start.a, _mm256_xor_si256(v.a, v.c)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h.data() + 4),
                        _mm256_xor_si256(start.b, _mm256_xor_si256(v.b, v.d)));
}

// ---- AVX2 ----------------------------------------------------------------------------------

namespace avx2 {

// Vector N of round R's message words: four 8-byte broadcasts straight from the block (load
// ports only) joined by three blends, which run on any vector port. AVX2's one-register
// permutations would need up to four shuffles per vector, all on one port.
template <std::size_t R, std::size_t N>
[[gnu::always_inline]] QUILLGATE_AVX2 inline __m256i gather(Block block) {
    constexpr WordNumbers numbers = VECTOR_SCHEDULE[R % 10][N];
    auto broadcast = [block](std::size_t number) QUILLGATE_AVX2 {
        return _mm256_set1_epi64x(
            static_cast<long long>(bytes::load_le64(block.subspan(8 * number).first<8>())));
    };
    const __m256i lanes01 =
        _mm256_blend_epi32(broadcast(numbers[0]), broadcast(numbers[1]), 0x0c);
    const __m256i lanes23 =
        _mm256_blend_epi32(broadcast(numbers[2]), broadcast(numbers[3]), 0xc0);
    return _mm256_blend_epi32(lanes01, lanes23, 0xf0);
}

// a + x as a value of its own. Left to itself, GCC reassociates a + x + b into (b + x) + a,
// which puts two additions instead of one on the chain that waits for b.
[[gnu::always_inline]] QUILLGATE_AVX2 inline __m256i add_ahead(__m256i a, __m256i x) {
    __m256i sum = _mm256_add_epi64(a, x);
    asm("" : "+x"(sum));
    return sum;
}

// Rotations by whole bytes are byte shuffles within each word.
[[gnu::always_inline]] QUILLGATE_AVX2 inline __m256i rotr32(__m256i x) {
    return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
}

[[gnu::always_inline]] QUILLGATE_AVX2 inline __m256i rotr24(__m256i x) {
    const __m256i bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,
                                           3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, bytes);
}

[[gnu::always_inline]] QUILLGATE_AVX2 inline __m256i rotr16(__m256i x) {
    const __m256i bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,
                                           2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, bytes);
}

// x + x is the shift left by one; it runs beside the shift right.
[[gnu::always_inline]] QUILLGATE_AVX2 inline __m256i rotr63(__m256i x) {
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

[[gnu::always_inline]] QUILLGATE_AVX2 inline void mix(Rows& v, __m256i x, __m256i y) {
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
[[gnu::always_inline]] QUILLGATE_AVX2 inline void rounds(Rows& v, Block block,
                                                         std::index_sequence<R...>) {
    ((mix(v, gather<R, 0>(block), gather<R, 1>(block)), to_diagonals(v),
      mix(v, gather<R, 2>(block), gather<R, 3>(block)), to_columns(v)),
     ...);
}

QUILLGATE_AVX2 void compress(Chain& h, const Counter& t, const Flags& f, Block block) noexcept {
    const Rows start = initial_rows(h, t, f);
    Rows v = start;
    rounds(v, block, std::make_index_sequence<ROUNDS>{});
    feed_forward(h, start, v);
}

}  // namespace avx2

// ---- AVX-512VL -----------------------------------------------------------------------------

namespace avx512vl {

// The message block as four vectors of four words.
struct Message {
    __m256i w0, w4, w8, w12;
};

// Vector N of round R's message words. A two-register permutation picks from words 0..7 and
// one from words 8..15; where a vector needs both halves, a blend with a compile-time mask
// (on any of the three vector ports) joins them. These depend on the message alone, so they
// run ahead of the rounds that use them.
template <std::size_t R, std::size_t N>
[[gnu::always_inline]] QUILLGATE_AVX512VL inline __m256i gather(const Message& m) {
    constexpr WordNumbers numbers = VECTOR_SCHEDULE[R % 10][N];
    // Bit 2k of the dword blend mask (and bit 2k + 1) set: lane k takes a word from 8..15.
    constexpr int high_lanes = (numbers[0] >= 8 ? 0x03 : 0) | (numbers[1] >= 8 ? 0x0c : 0) |
                               (numbers[2] >= 8 ? 0x30 : 0) | (numbers[3] >= 8 ? 0xc0 : 0);
    const __m256i index =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(VECTOR_SCHEDULE[R % 10][N].data()));
    if constexpr (high_lanes == 0) {
        return _mm256_permutex2var_epi64(m.w0, index, m.w4);
    } else if constexpr (high_lanes == 0xff) {
        return _mm256_permutex2var_epi64(m.w8, index, m.w12);
    } else {
        return _mm256_blend_epi32(_mm256_permutex2var_epi64(m.w0, index, m.w4),
                                  _mm256_permutex2var_epi64(m.w8, index, m.w12), high_lanes);
    }
}

// a + x kept apart from the addition of b, as in the AVX2 form.
[[gnu::always_inline]] QUILLGATE_AVX512VL inline __m256i add_ahead(__m256i a, __m256i x) {
    __m256i sum = _mm256_add_epi64(a, x);
    asm("" : "+v"(sum));
    return sum;
}

// G on all four lanes; the message word is added to a before b, as in the scalar form.
[[gnu::always_inline]] QUILLGATE_AVX512VL inline void mix(Rows& v, __m256i x, __m256i y) {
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
[[gnu::always_inline]] QUILLGATE_AVX512VL inline void rounds(Rows& v, const Message& m,
                                                             std::index_sequence<R...>) {
    ((mix(v, gather<R, 0>(m), gather<R, 1>(m)), to_diagonals(v),
      mix(v, gather<R, 2>(m), gather<R, 3>(m)), to_columns(v)),
     ...);
}

// 32 bytes from two 16-byte loads. The block was just copied into the buffer in 16-byte
// moves; a 32-byte load across two such stores could not be forwarded from them and would
// wait for both to reach the cache.
[[gnu::always_inline]] QUILLGATE_AVX512VL inline __m256i load_32(const std::uint8_t* p) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 16),
                               reinterpret_cast<const __m128i*>(p));
}

QUILLGATE_AVX512VL void compress(Chain& h, const Counter& t, const Flags& f,
                                 Block block) noexcept {
    // The message is read as little-endian words, the byte order of x86-64.
    const Message m{load_32(block.data()), load_32(block.data() + 32),
                    load_32(block.data() + 64), load_32(block.data() + 96)};
    const Rows start = initial_rows(h, t, f);
    Rows v = start;
    rounds(v, m, std::make_index_sequence<ROUNDS>{});
    feed_forward(h, start, v);
}

}  // namespace avx512vl

#undef QUILLGATE_AVX2
#undef QUILLGATE_AVX512VL

// GCC builds ask the C library, which identified the CPU at start-up and checked the OS's
// support for the vector state: asking the CPU again would cost trapped instructions under
// virtualisation. Other compilers ask their own run-time library.
bool cpu_runs_avx2() noexcept {
#if QUILLGATE_CPU_FEATURES_FROM_LIBC
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    return __builtin_cpu_supports("avx2");
#endif
}

// The AVX-512VL form also runs AVX2 instructions (the blends and lane permutations).
bool cpu_runs_avx512vl() noexcept {
#if QUILLGATE_CPU_FEATURES_FROM_LIBC
    return cpu_runs_avx2() && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512VL);
#else
    return cpu_runs_avx2() && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl");
#endif
}

#endif  // QUILLGATE_BLAKE2B_VECTOR

using CompressFunction = void (*)(Chain&, const Counter&, const Flags&, Block) noexcept;

CompressFunction function_of(blake2b::Compression compression) noexcept {
    switch (compression) {
#if QUILLGATE_BLAKE2B_VECTOR
        case blake2b::Compression::avx2:
            return avx2::compress;
        case blake2b::Compression::avx512vl:
            return avx512vl::compress;
#endif
        default:
            return compress_portable;
    }
}

// Slowest first: the portable compression, then the vector forms this CPU runs.
struct Available {
    std::array<blake2b::Compression, 3> list{blake2b::Compression::portable};
    std::size_t count = 1;
};

Available find_available() noexcept {
    Available found;
#if QUILLGATE_BLAKE2B_VECTOR
    if (cpu_runs_avx2()) found.list[found.count++] = blake2b::Compression::avx2;
    if (cpu_runs_avx512vl()) found.list[found.count++] = blake2b::Compression::avx512vl;
#endif
    return found;
}

const Available& available() noexcept {
    static const Available found = find_available();
    return found;
}

// The compression every hasher calls: null until the first compression picks the fastest
// available one (the last in the list), or until a test pins one. An atomic so that hashers on
// several threads may make that first choice at once; relaxed, since every thread finds the
// same value.
constinit std::atomic<CompressFunction> active_function{nullptr};

CompressFunction compress_function() noexcept {
    CompressFunction function = active_function.load(std::memory_order_relaxed);
    if (function == nullptr) [[unlikely]] {
        function = function_of(available().list[available().count - 1]);
        active_function.store(function, std::memory_order_relaxed);
    }
    return function;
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
    compress_function()(h_, t_, f_, std::span(buffer_).first<BLAKE2B_BLOCKBYTES>());
}

namespace blake2b {

std::span<const Compression> available_compressions() noexcept {
    return std::span(available().list).first(available().count);
}

std::string_view name(Compression compression) noexcept {
    switch (compression) {
        case Compression::portable:
            return "portable";
        case Compression::avx2:
            return "avx2";
        case Compression::avx512vl:
            return "avx512vl";
    }
    return "unknown";
}

void use_compression(Compression compression) noexcept {
    const std::span<const Compression> offered = available_compressions();
    if (std::ranges::find(offered, compression) == offered.end()) {
        contract_broken("the compression is available");
    }
    active_function.store(function_of(compression), std::memory_order_relaxed);
}

Compression compression_in_use() noexcept {
    const CompressFunction function = compress_function();
    for (const Compression compression : available_compressions()) {
        if (function_of(compression) == function) return compression;
    }
    return Compression::portable;
}

}  // namespace blake2b
}  // namespace quillgate
