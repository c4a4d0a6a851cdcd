// The programs' entry. Each program defines program_main; the platform's entry file (main on
// POSIX, wmain on Windows, chosen in CMake) hands it the process arguments as UTF-8 texts.
#pragma once

#include <span>

namespace quillgate::program {

// The arguments, the program's name first, as the process received them: on POSIX the bytes
// themselves, which need not be UTF-8; on Windows the UTF-16 arguments in UTF-8, where an
// unpaired surrogate becomes bytes that are not UTF-8, so that it meets the same check.
int program_main(std::span<const char* const> args) noexcept;

}  // namespace quillgate::program
