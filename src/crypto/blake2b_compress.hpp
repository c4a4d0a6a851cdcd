// The BLAKE2b compression function F (RFC 7693, section 3.2) in its several forms, the one every
// hasher calls, and the choice between them. Private to the library: the hasher, each
// compression and the choice share it.
//
// Every Blake2b starts with the portable compression. The first hasher handed a run of 1 MiB,
// or with 1 MiB already compressed, settles the compression for the whole process: it times
// every compression that the CPU offers (as the C library found the CPU at start-up) and keeps
// the fastest. No fixed order of preference holds across CPUs: a vector form that wins on
// one vendor's cores loses to the portable one on another's.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quillgate/blake2b.hpp"

// The vector forms exist for x86-64 only; their files compile to nothing elsewhere, and where
// the build turns them off (QUILLGATE_BLAKE2B_PORTABLE_ONLY).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUILLGATE_BLAKE2B_PORTABLE_ONLY)
#define QUILLGATE_BLAKE2B_X86 1
#else
#define QUILLGATE_BLAKE2B_X86 0
#endif

namespace quillgate::blake2b {

// RFC 7693, section 2.6: the initialisation vector (the SHA-512 initial hash value).
inline constexpr std::array<std::uint64_t, 8> IV = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

// RFC 7693, section 2.7: the message word permutations; rounds 10 and 11 reuse rows 0 and 1.
inline constexpr std::array<std::array<std::uint8_t, 16>, 10> SIGMA = {{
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

inline constexpr std::size_t ROUNDS = 12;

enum class Compression {
    // Scalar, for any CPU: the reference for the others.
    portable,
    // x86-64 with AVX2.
    avx2,
    // x86-64 with AVX-512F and AVX-512VL.
    avx512vl,
};

using Chain = std::array<std::uint64_t, 8>;
using Counter = std::array<std::uint64_t, 2>;
using Flags = std::array<std::uint64_t, 2>;
using Block = std::span<const std::uint8_t, BLAKE2B_BLOCKBYTES>;
// Whole blocks, one after the other: a size that is a multiple of BLAKE2B_BLOCKBYTES.
using Blocks = std::span<const std::uint8_t>;

// The counter of the block after one counted by `t`: t + 128, carried into the high word.
constexpr Counter next_counter(const Counter& t) noexcept {
    const std::uint64_t low = t[0] + BLAKE2B_BLOCKBYTES;
    return Counter{low, t[1] + (low < BLAKE2B_BLOCKBYTES ? 1u : 0u)};
}

// h = F(h, block_i, t_i, f) for each block of `blocks` in turn, with t_0 = t and
// t_(i+1) = next_counter(t_i). Every form computes exactly this; only the speed differs. A run
// of blocks in one call lets a form keep the chaining value in registers (or wasm locals)
// from one block to the next.
using CompressFunction = void (*)(Chain& h, const Counter& t, const Flags& f,
                                  Blocks blocks) noexcept;

void compress_portable(Chain& h, const Counter& t, const Flags& f, Blocks blocks) noexcept;
#if QUILLGATE_BLAKE2B_X86
// Callable only when the CPU runs AVX2 (and, for the second, AVX-512F and AVX-512VL).
void compress_avx2(Chain& h, const Counter& t, const Flags& f, Blocks blocks) noexcept;
void compress_avx512vl(Chain& h, const Counter& t, const Flags& f, Blocks blocks) noexcept;
#endif

// A hasher handed a run of this many bytes, or with this many already compressed, settles the
// compression for the whole process: it times every form the CPU offers and keeps the fastest.
// Shorter messages never run the vector forms.
inline constexpr std::uint64_t CHOICE_BYTES = std::uint64_t{1} << 20;

// The compression every hasher calls: the portable one until the compression is settled.
// Relaxed, since any value it ever holds computes the same function.
extern constinit std::atomic<CompressFunction> active_function;
extern constinit std::atomic<bool> settled;

// The compressions this CPU can run: the portable one first, then the vector forms.
std::span<const Compression> available_compressions() noexcept;

// The function of an available compression.
CompressFunction function_of(Compression compression) noexcept;

// Makes `compression` the active one, settled. Not to be called while another thread hashes
// with a compression that `compression` would not compute the same as.
void settle_on(Compression compression) noexcept;

// How many times this process has made the choice (a CPU that offers only the portable
// compression makes it without timing anything).
extern constinit std::atomic<std::size_t> measurement_count;

// Times each offered compression on `sample` into scratch states, makes the fastest the active
// one and returns it. Hashers on several threads may reach this at once; each stores a
// compression that computes the same function, so any of them may stand.
Compression settle_compression(Block sample) noexcept;

// A broken caller contract, which no input of the tool reaches: reports `condition` and stops
// the program.
[[noreturn]] void contract_broken(const char* condition) noexcept;

}  // namespace quillgate::blake2b
