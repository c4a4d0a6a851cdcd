// The process around the run: start-up, the run, the report, the exit status.
#pragma once

#include <span>

namespace quillgate::tool {

// Makes sure descriptors 0, 1 and 2 are open, opening /dev/null for reading and writing in the
// place of each closed one, so that no file of the run takes one of these numbers and output
// meant for a closed descriptor disappears. False if that could not be done.
bool ensure_standard_descriptors() noexcept;

// Returns the exit status: 0 verified, 1 not verified (one "Error: " line on standard error),
// 101 verified but the success line could not be written.
int entry_point(std::span<const char* const> args) noexcept;

}  // namespace quillgate::tool
