// Reading the small inputs: the signature file and the key files, each a file or standard input.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "verify/failure.hpp"

namespace quillgate::verify {

// The keys and the signature are small texts; more than this is a file given in the wrong place
// (the payload as the signature file, say), which is not worth reading whole.
inline constexpr std::size_t MOST_TEXT_BYTES = std::size_t{1} << 20;

// A whole small file, or standard input for "-". Fails with status Io naming `name` when it
// cannot be opened or read, and with status Malformed when it holds more than MOST_TEXT_BYTES.
std::expected<std::string, Failure> read_small_file(const std::string& path,
                                                    const std::string& name);

}  // namespace quillgate::verify
