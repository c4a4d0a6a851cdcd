// Makes a chosen heap allocation fail, so that a test can walk through every allocation of a
// call and see what each failure becomes. failing_allocator.cpp replaces the global operator new
// and delete for the whole program, so only a test executable of its own may link it (the
// quillgate_failing_allocator target); while disarmed, allocation is plain malloc.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillgate::test::failing_allocator {

// What becomes of the allocations after the failing one.
enum class Then {
    Succeed,  // only the chosen allocation fails
    Fail,     // memory stays exhausted: every later allocation fails as well
};

// Counts allocations from 0 at this call; the one numbered `failing` throws std::bad_alloc (or,
// through the nothrow forms, gives null), and after it as `then` says.
void arm(std::size_t failing, Then then = Then::Succeed) noexcept;

// Lets every allocation succeed again and stops the count.
void disarm() noexcept;

// The allocations counted since the last arm(), the failed ones included.
std::size_t seen() noexcept;

// While armed, every block freed through operator delete is searched for `bytes` (which must
// outlive the watch; empty stops it): whether a freed block held them is then freed_holding().
// For secrets that must be wiped before their memory is given back.
void watch_freed(std::string_view bytes) noexcept;
// The global operator delete's work: std::free, after the search.
void release(void* p) noexcept;
bool freed_holding() noexcept;

}  // namespace quillgate::test::failing_allocator
