#include "bin/entry.hpp"

#include <cstdlib>
#include <span>

#include "bin/driver.hpp"
#include "bin/failure.hpp"
#include "program/platform.hpp"

namespace quillgate::tool {

namespace {

constexpr int EXIT_VERIFIED = 0;
constexpr int EXIT_NOT_VERIFIED = 1;
constexpr int EXIT_SUCCESS_LINE_LOST = 101;

}  // namespace

bool ensure_standard_descriptors() noexcept { return program::platform::open_standard_handles(); }

int entry_point(std::span<const char* const> args) noexcept {
    if (!ensure_standard_descriptors()) std::abort();  // at once, and without any output
    // Writes that fail must fail with an error, which is reported, instead of ending the
    // process by a signal: a write to a pipe or a socket whose reader is gone then fails with
    // EPIPE, and a write beyond the file size limit (RLIMIT_FSIZE) with EFBIG. SIGTTOU keeps its
    // disposition: with TOSTOP set, a write to the terminal from a background job stops the
    // process until the job is continued, and the write is then made; in an orphaned process
    // group, where nobody could continue it, the write fails with EIO instead.
    program::platform::report_failed_writes();

    const auto result = run(args);
    if (result) return EXIT_VERIFIED;
    if (const auto* failure = std::get_if<Failure>(&result.error())) {
        report_failure(*failure);
        return EXIT_NOT_VERIFIED;
    }
    report_stdout_failure(std::get<SuccessLineFailure>(result.error()).error);
    return EXIT_SUCCESS_LINE_LOST;
}

}  // namespace quillgate::tool
