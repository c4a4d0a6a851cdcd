/*
 * Hands the arguments unchanged to the verifier's entry_point and returns its status.
 */
#include "program/entry.hpp"
#include "verify/run.hpp"

int quillgate::program::program_main(std::span<const char* const> args) noexcept {
    return quillgate::verify::entry_point(args);
}
