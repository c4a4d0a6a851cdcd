// Counts the heap allocations made through operator new in this test binary, so that a test can
// show that a piece of code allocates nothing. Test-only; link allocation_counter.cpp.
#pragma once

#include <cstddef>

namespace quillgate::test {

// Allocations made so far by any thread of this process.
std::size_t allocations() noexcept;

// Allocates and frees one block through the global operator new, in a way no optimizer may
// remove, so that a test can show the counter sees allocations at all. (An allocation whose
// block is never used, from a new-expression or a standard container, may be removed: clang
// does.)
void probe_allocation();

}  // namespace quillgate::test
