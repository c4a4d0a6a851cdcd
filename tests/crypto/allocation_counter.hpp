// Counts the heap allocations made through operator new in this test binary, so that a test can
// show that a piece of code allocates nothing. Test-only; link allocation_counter.cpp.
#pragma once

#include <cstddef>

namespace quillgate::test {

// Allocations made so far by any thread of this process.
std::size_t allocations() noexcept;

}  // namespace quillgate::test
