// Replaces the global allocation functions with counting ones that forward to malloc.
#include "crypto/allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Constant-initialized, so allocations made by other objects' initializers before main are counted
// too. Frees never lower it, so a test compares two readings.
std::atomic<std::size_t> count{0};

void* counted(std::size_t size) {
    // Counted before the attempt, so a request that ends in bad_alloc counts as well.
    count.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhaustion here, while operator new must
    // return a non-null pointer even for size 0.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* counted_aligned(std::size_t size, std::align_val_t align) {
    count.fetch_add(1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t>(align);
    // C11's aligned_alloc wants a multiple of the alignment, so the size is rounded up: 40 bytes
    // at alignment 32 become 71 / 32 * 32 = 64.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace quillgate::test {
std::size_t allocations() noexcept { return count.load(std::memory_order_relaxed); }

void probe_allocation() {
    // Called through volatile pointers, the functions are unknown at compile time, so the calls
    // must be made.
    void* (*volatile allocate)(std::size_t) = ::operator new;
    void (*volatile release)(void*) noexcept = ::operator delete;
    release(allocate(16));
}
}  // namespace quillgate::test

// The library's default nothrow forms call these replacements, so they are counted without
// overloads here.
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, std::align_val_t align) {
    return counted_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return counted_aligned(size, align);
}
// free releases blocks from both malloc and aligned_alloc, so no form needs its size or alignment
// argument.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
