/*
 * Passes the arguments on unchanged, leaving out argv's closing null.
 */
#include <cstddef>

#include "program/entry.hpp"

int main(int argc, char** argv) {
    return quillgate::program::program_main(
        std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
