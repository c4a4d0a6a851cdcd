/*
 * Passes the program's arguments to entry_point and returns its result unchanged.
 */
#include "bin/entry.hpp"
#include "program/entry.hpp"

int quillgate::program::program_main(std::span<const char* const> args) noexcept {
    return quillgate::tool::entry_point(args);
}
