/*
 * Passes the process arguments to entry_point and returns its status.
 */
#include <cstddef>
#include <span>

#include "verify/run.hpp"

int main(int argc, char** argv) {
    return quillgate::verify::entry_point(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
