// Which BLAKE2b compression the hashers call: the portable one until a large message settles
// the choice, then the fastest of those the CPU offers, as timed on this machine.
#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include "crypto/blake2b_compress.hpp"

// The C library's view of the CPU; its header is C that only GCC also takes as C++.
#if QUILLGATE_BLAKE2B_X86 && __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#define QUILLGATE_CPU_FEATURES_FROM_LIBC 1
#include <sys/platform/x86.h>
#endif

namespace quillgate::blake2b {

constinit std::atomic<CompressFunction> active_function{compress_portable};
constinit std::atomic<bool> settled{false};
constinit std::atomic<std::size_t> measurement_count{0};

namespace {

#if QUILLGATE_BLAKE2B_X86
// GCC builds ask the C library, which identified the CPU at start-up and checked that the OS
// saves the vector state: asking the CPU again would cost trapped instructions under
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
#endif

// The portable compression first, then the vector forms this CPU runs.
struct Available {
    std::array<Compression, 3> list{Compression::portable};
    std::size_t count = 1;
};

Available find_available() noexcept {
    Available found;
#if QUILLGATE_BLAKE2B_X86
    if (cpu_runs_avx2()) found.list[found.count++] = Compression::avx2;
    if (cpu_runs_avx512vl()) found.list[found.count++] = Compression::avx512vl;
#endif
    return found;
}

const Available& available() noexcept {
    static const Available found = find_available();
    return found;
}

// The measurement: ROUNDS_TIMED rounds, each timing every available compression on a few
// compressions of the sample in a row, the order turned by one each round so that none always
// runs first (on cold caches and predictors) or last. The best time of each compression over
// the rounds stands for it: whatever else the machine does only ever adds time. All rounds run
// at most BLOCKS_TIMED compressions, against the 8192 of the CHOICE_BYTES that trigger the
// choice: under 0.5% of hashing those even where the other forms take twice as long as the
// fastest (the cost of 30 fastest compressions with three forms, 36 with two).
constexpr std::size_t ROUNDS_TIMED = 3;
constexpr std::size_t BLOCKS_TIMED = 24;

Compression fastest_available(Block sample) noexcept {
    measurement_count.fetch_add(1, std::memory_order_relaxed);
    const std::span<const Compression> offered = available_compressions();
    if (offered.size() == 1) return offered[0];
    const std::size_t blocks_per_run = BLOCKS_TIMED / ROUNDS_TIMED / offered.size();
    using Clock = std::chrono::steady_clock;
    std::array<Clock::duration, 3> best;
    best.fill(Clock::duration::max());
    for (std::size_t round = 0; round < ROUNDS_TIMED; ++round) {
        for (std::size_t k = 0; k < offered.size(); ++k) {
            const std::size_t i = (round + k) % offered.size();
            const CompressFunction compress = function_of(offered[i]);
            // Scratch state: the chaining value and counter of a message of its own.
            Chain h = IV;
            Counter t{};
            const Flags f{};
            const Clock::time_point start = Clock::now();
            for (std::size_t b = 0; b < blocks_per_run; ++b) {
                t[0] += BLAKE2B_BLOCKBYTES;
                compress(h, t, f, sample);
            }
            best[i] = std::min(best[i], Clock::now() - start);
        }
    }
    // The earliest of equally fast compressions, so a tie goes to the portable one.
    const auto fastest =
        std::min_element(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(offered.size()));
    return offered[static_cast<std::size_t>(fastest - best.begin())];
}

}  // namespace

CompressFunction function_of(Compression compression) noexcept {
    switch (compression) {
#if QUILLGATE_BLAKE2B_X86
        case Compression::avx2: return compress_avx2;
        case Compression::avx512vl: return compress_avx512vl;
#endif
        default: return compress_portable;
    }
}

void settle_on(Compression compression) noexcept {
    active_function.store(function_of(compression), std::memory_order_relaxed);
    settled.store(true, std::memory_order_relaxed);
}

std::span<const Compression> available_compressions() noexcept {
    return std::span(available().list).first(available().count);
}

Compression settle_compression(Block sample) noexcept {
    const Compression fastest = fastest_available(sample);
    settle_on(fastest);
    return fastest;
}

}  // namespace quillgate::blake2b
