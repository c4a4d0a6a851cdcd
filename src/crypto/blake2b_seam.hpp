// The tests' and benchmarks' hold on the BLAKE2b compression choice: run each compression in
// turn, see which one the process settled on, start over. Compiled into the test and benchmark
// programs only, never into the shipped library, which makes the choice by itself.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "crypto/blake2b_compress.hpp"

namespace quillgate::blake2b {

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
