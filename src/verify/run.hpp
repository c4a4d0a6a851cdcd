// One run of quillgate-verify, from the parsed command line to the verdict: the trusted keys,
// the signature, the payload (copied to --output as it is read), the two signatures, the policy,
// the installation of the copy and the comment on standard output.
#pragma once

#include <expected>
#include <span>

#include "verify/failure.hpp"
#include "verify/options.hpp"

namespace quillgate::verify {

// Every file it opens is closed and every temporary file removed before it returns.
std::expected<void, Failure> run(const Options& options);

// The process: standard descriptors, signal dispositions, the command line, the run, the failure
// line on standard error; returns the exit status.
int entry_point(std::span<const char* const> args) noexcept;

}  // namespace quillgate::verify
