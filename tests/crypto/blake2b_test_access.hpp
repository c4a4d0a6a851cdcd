// Test-only access to a Blake2b's counter t (low word first) and the number of bytes it holds,
// without any hook in the installed header. Access is not checked in an explicit
// instantiation, so instantiating Expose with a private member's pointer is allowed; the friend
// function that the instantiation defines then hands that pointer out.
// Include it in one source file of a test program only: the explicit instantiations below may
// appear once per program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quillgate/blake2b.hpp"

namespace quillgate::test {

namespace blake2b_members {

template <typename Member, typename Member::Pointer pointer>
struct Expose {
    friend typename Member::Pointer member_pointer(Member) noexcept { return pointer; }
};

struct Counter {
    using Pointer = std::array<std::uint64_t, 2> Blake2b::*;
    friend Pointer member_pointer(Counter) noexcept;
};
struct Held {
    using Pointer = std::size_t Blake2b::*;
    friend Pointer member_pointer(Held) noexcept;
};

template struct Expose<Counter, &Blake2b::t_>;
template struct Expose<Held, &Blake2b::buflen_>;

}  // namespace blake2b_members

struct Blake2bTestAccess {
    static std::array<std::uint64_t, 2> counter(const Blake2b& h) {
        return h.*member_pointer(blake2b_members::Counter{});
    }
    static void set_counter(Blake2b& h, std::uint64_t low, std::uint64_t high) {
        h.*member_pointer(blake2b_members::Counter{}) = {low, high};
    }
    static std::size_t held(const Blake2b& h) { return h.*member_pointer(blake2b_members::Held{}); }
};

}  // namespace quillgate::test
