// The tests' and benchmarks' hold on the BLAKE2b compression choice. Not part of the shipped
// library: only the test and benchmark programs link it.
#include "crypto/blake2b_seam.hpp"

#include <algorithm>
#include <array>

namespace quillgate::blake2b {

// Reads and overrides the process-wide choice in the atomics the hashers themselves load for each
// block, so a change here also reaches a hasher that is part-way through a message.
std::string_view name(Compression compression) noexcept {
    switch (compression) {
        case Compression::portable: return "portable";
        case Compression::avx2: return "avx2";
        case Compression::avx512vl: return "avx512vl";
    }
    return "unknown";
}

void use_compression(Compression compression) noexcept {
    const std::span<const Compression> offered = available_compressions();
    // function_of turns a form that is not compiled in into the portable one, so without this
    // check such a request would settle silently.
    if (std::ranges::find(offered, compression) == offered.end()) {
        contract_broken("the compression is available");
    }
    settle_on(compression);
}

Compression compression_in_use() noexcept {
    const CompressFunction function = active_function.load(std::memory_order_relaxed);
    // Only the function pointer is stored, so the enumerator is recovered by comparison.
    for (const Compression compression : available_compressions()) {
        if (function_of(compression) == function) return compression;
    }
    return Compression::portable;
}

bool compression_settled() noexcept { return settled.load(std::memory_order_relaxed); }

std::size_t measurements_run() noexcept {
    return measurement_count.load(std::memory_order_relaxed);
}

Compression settle_by_measurement() noexcept {
    static constexpr std::array<std::uint8_t, BLAKE2B_BLOCKBYTES> sample{};
    // Measures again even when a choice is already settled, and replaces it.
    return settle_compression(sample);
}

// measurement_count keeps its value; the next update that meets the CHOICE_BYTES condition
// measures again and raises it.
void unsettle() noexcept {
    active_function.store(compress_portable, std::memory_order_relaxed);
    settled.store(false, std::memory_order_relaxed);
}

}  // namespace quillgate::blake2b
