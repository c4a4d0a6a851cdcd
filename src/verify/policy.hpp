// The update policy on an authenticated trusted comment: the file it names, and its timestamp
// against the installed release (rollback) and against now (freeze).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "verify/failure.hpp"
#include "verify/options.hpp"

namespace quillgate::verify {

// Fails with status Refused and a message naming what was expected and what was found. Call it
// only with a comment whose signatures verified.
std::expected<void, Failure> check_policy(std::string_view trusted_comment, const Options& options,
                                          std::uint64_t now);

}  // namespace quillgate::verify
