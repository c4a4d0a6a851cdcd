// What the module brings of the C++ runtime's failure paths. The library reports every failure
// as a value; only memory running out (which libc++ built without exceptions cannot report as
// std::bad_alloc) or a broken invariant reaches here, and the module then traps: the
// JavaScript side sees a WebAssembly.RuntimeError and drops the instance. Nothing is printed,
// so the module needs no output stream from its host, and the replaceable allocation functions
// below keep libc++abi's handlers (which print) out of it.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "crypto/blake2b_compress.hpp"

_LIBCPP_BEGIN_NAMESPACE_STD

// libc++'s hook for its checks and its exceptions in a build without them (replaceable).
[[noreturn]] void __libcpp_verbose_abort(const char*, ...) { __builtin_trap(); }

_LIBCPP_END_NAMESPACE_STD

// libc++abi's last words before it aborts (a failed dynamic_cast check, a pure virtual call),
// which would print them to the standard error stream.
extern "C" [[noreturn]] void abort_message(const char*, ...) { __builtin_trap(); }

namespace quillgate::blake2b {

// A broken caller contract of the hash (no input reaches one).
[[noreturn]] void contract_broken(const char*) noexcept { __builtin_trap(); }

}  // namespace quillgate::blake2b

namespace {

void* allocate(std::size_t size) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) __builtin_trap();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
