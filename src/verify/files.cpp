/*
 * Opens the named input, reads it into memory up to a fixed limit, and turns each way of failing
 * into an exit status and a one-line message. Going over the limit is the one case reported as
 * Malformed; open errors, read errors and exhausted memory are Io.
 */
#include "verify/files.hpp"

#include "program/files.hpp"

namespace quillgate::verify {

std::expected<std::string, Failure> read_small_file(const std::string& path,
                                                    const std::string& name) {
    namespace platform = program::platform;
    auto input = program::Input::open(path);
    if (!input) {
        return std::unexpected(
            failure(ExitStatus::Io, name + ": " + platform::error_text(input.error())));
    }
    std::string content;
    const auto read = program::read_whole(input->handle(), MOST_TEXT_BYTES, content);
    if (read) return content;
    switch (read.error().kind) {
        case program::ReadFailure::Kind::System:
            return std::unexpected(
                failure(ExitStatus::Io, name + ": " + platform::error_text(read.error().error)));
        case program::ReadFailure::Kind::OutOfMemory:
            return std::unexpected(failure(ExitStatus::Io, "out of memory"));
        // Leaves the switch for the return below it, which so also ends the function for a kind
        // without a case here.
        case program::ReadFailure::Kind::TooLarge: break;
    }
    return std::unexpected(
        failure(ExitStatus::Malformed, name + ": more than " + std::to_string(MOST_TEXT_BYTES) +
                                           " bytes, far too large for a key or signature text"));
}

}  // namespace quillgate::verify
