// The BLAKE2b compression functions behind quillgate::Blake2b and the choice between them.
// Every Blake2b uses the fastest compression this CPU runs, chosen once from the CPU features
// (in GCC builds as the C library found them at start-up); tests and benchmarks may pin one,
// so that each is checked against the same known answers.
#pragma once

#include <span>
#include <string_view>

namespace quillgate::blake2b {

enum class Compression {
    // Scalar, for any CPU: the reference for the others.
    portable,
    // x86-64 with AVX2: the four columns (then diagonals) of the working vector in 256-bit
    // registers, rotations as byte shuffles, message words broadcast and blended.
    avx2,
    // x86-64 with AVX-512F and AVX-512VL: the same layout with one-instruction rotations and
    // message words gathered by two-register permutations.
    avx512vl,
};

// The compressions this CPU can run, slowest first: the portable one, then the vector forms.
std::span<const Compression> available_compressions() noexcept;

std::string_view name(Compression compression) noexcept;

// Pins the compression that every Blake2b uses from now on. `compression` must be available;
// anything else stops the program (assertion). Not to be called while another thread hashes.
void use_compression(Compression compression) noexcept;

Compression compression_in_use() noexcept;

}  // namespace quillgate::blake2b
