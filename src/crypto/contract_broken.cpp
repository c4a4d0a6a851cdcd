// How a broken BLAKE2b contract stops a program with a standard error stream: the condition
// is printed, then the program aborts. (The wasm module has no such stream and traps instead.)
#include <cstdio>
#include <cstdlib>

#include "crypto/blake2b_compress.hpp"

namespace quillgate {

void blake2b::contract_broken(const char* condition) noexcept {
    std::fprintf(stderr, "BLAKE2b assertion failed: %s\n", condition);
    std::abort();
}

}  // namespace quillgate
