/*
 * Reports a broken property on stderr with its source location, then aborts to stop the run.
 */
#include "fuzz_target.hpp"

#include <cstdio>
#include <cstdlib>

namespace quillgate::fuzz {

void fail(const char* property, std::source_location where) {
    std::fprintf(stderr, "%s:%u: property broken: %s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), property);
    std::abort();
}

}  // namespace quillgate::fuzz
