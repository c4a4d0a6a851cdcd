/*
 * Replaces the global operator new and delete so that a test can fail a chosen allocation and look
 * into freed blocks. The new operators end in allocate() and the delete operators in release(),
 * and both consult the atomics that arm(), disarm() and watch_freed() set. disarm() leaves the
 * count and the search result in place, so seen() and freed_holding() can be read after it.
 */
#include "support/failing_allocator.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quillgate::test::failing_allocator {
namespace {

std::atomic<bool> armed{false};
std::atomic<bool> fail_after{false};
std::atomic<std::size_t> failing_number{0};
std::atomic<std::size_t> counted{0};
std::atomic<const char*> watched_data{nullptr};
std::atomic<std::size_t> watched_size{0};
std::atomic<bool> found_freed{false};

void* allocate(std::size_t size) {
    if (armed.load()) {
        // fetch_add gives each allocation its own number, across threads too. After arm(2),
        // numbers 0 and 1 pass and 2 throws; 3 and later throw only with Then::Fail.
        const std::size_t number = counted.fetch_add(1);
        const std::size_t failing = failing_number.load();
        if (number == failing || (number > failing && fail_after.load())) throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for exhausted memory here, so an empty request
    // takes one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocate_or_null(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void release(void* p) noexcept {
    const char* watched = watched_data.load();
    // The search has to come before std::free, and it covers the usable size, which can exceed the
    // size requested.
    if (p != nullptr && watched != nullptr && armed.load() &&
        ::memmem(p, ::malloc_usable_size(p), watched, watched_size.load()) != nullptr) {
        found_freed.store(true);
    }
    std::free(p);
}

void watch_freed(std::string_view bytes) noexcept {
    found_freed.store(false);
    watched_size.store(bytes.size());
    // Stored last: release() takes a non-null pointer as the sign of a watch, so a watch that
    // starts already has its size.
    watched_data.store(bytes.empty() ? nullptr : bytes.data());
}

bool freed_holding() noexcept { return found_freed.load(); }

void arm(std::size_t failing, Then then) noexcept {
    // Disarmed while the fields change, so that an allocation starting in between is neither
    // counted nor failed.
    armed.store(false);
    counted.store(0);
    failing_number.store(failing);
    fail_after.store(then == Then::Fail);
    armed.store(true);
}

void disarm() noexcept { armed.store(false); }

std::size_t seen() noexcept { return counted.load(); }

}  // namespace quillgate::test::failing_allocator

// Every form but the over-aligned ones, which nothing under test allocates and which keep the
// runtime's own functions. The nothrow forms are replaced too: the C interface allocates through
// them, and under a sanitizer they would otherwise bypass the count.
namespace allocator = quillgate::test::failing_allocator;

void* operator new(std::size_t size) { return allocator::allocate(size); }
void* operator new[](std::size_t size) { return allocator::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocator::allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocator::allocate_or_null(size);
}
void operator delete(void* p) noexcept { allocator::release(p); }
void operator delete[](void* p) noexcept { allocator::release(p); }
void operator delete(void* p, std::size_t) noexcept { allocator::release(p); }
void operator delete[](void* p, std::size_t) noexcept { allocator::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { allocator::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { allocator::release(p); }
