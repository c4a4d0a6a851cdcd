// The run of the tool, from the process arguments to the success line on standard output.
#pragma once

#include <expected>
#include <span>
#include <string_view>
#include <variant>

#include "bin/failure.hpp"
#include "bin/io_error.hpp"

namespace quillgate::tool {

// The payload verified, but the success line could not be written: the caller must not take
// the run as verified.
struct SuccessLineFailure {
    IoError error;
};

using RunError = std::variant<Failure, SuccessLineFailure>;

// One run: the arguments (the program's name first, as the process received them), the signature
// file, the two encoded texts, the payload, the verdict and the success line. The first step
// that fails ends the run, and its failure is returned unchanged. Every file the run opened is
// closed before it writes anything.
std::expected<void, RunError> run(std::span<const char* const> args);

}  // namespace quillgate::tool
