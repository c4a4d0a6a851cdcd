// The BLAKE2b compressions behind quillgate::Blake2b and the choice between them. Private to
// the build: tests and benchmarks use it to run each compression in turn and to see which one
// the process settled on.
//
// Every Blake2b starts with the portable compression. The first hasher handed a run of 1 MiB,
// or with 1 MiB already compressed, settles the compression for the whole process: it times
// every compression that the CPU offers (as the C library found the CPU at start-up) and keeps
// the fastest. No fixed order of preference holds across CPUs: a vector form that wins on
// one vendor's cores loses to the portable one on another's.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quillgate::blake2b {

enum class Compression {
    // Scalar, for any CPU: the reference for the others.
    portable,
    // x86-64 with AVX2.
    avx2,
    // x86-64 with AVX-512F and AVX-512VL.
    avx512vl,
};

// The compressions this CPU can run: the portable one first, then the vector forms.
std::span<const Compression> available_compressions() noexcept;

std::string_view name(Compression compression) noexcept;

// Settles `compression` for every Blake2b from now on. `compression` must be available;
// anything else stops the program (assertion). Not to be called while another thread hashes.
void use_compression(Compression compression) noexcept;

// The compression hashers use now.
Compression compression_in_use() noexcept;

// Whether the compression is settled, by a measurement or by use_compression.
bool compression_settled() noexcept;

// How many times this process has made the choice (a CPU that offers only the portable
// compression makes it without timing anything).
std::size_t measurements_run() noexcept;

// Times the available compressions now, settles on the fastest and returns it.
Compression settle_by_measurement() noexcept;

// Back to the state of a new process: the portable compression, not settled. Not to be called
// while another thread hashes.
void unsettle() noexcept;

}  // namespace quillgate::blake2b
