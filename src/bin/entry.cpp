#include "bin/entry.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <span>

#include "bin/driver.hpp"
#include "bin/failure.hpp"

namespace quillgate::tool {

namespace {

constexpr int EXIT_VERIFIED = 0;
constexpr int EXIT_NOT_VERIFIED = 1;
constexpr int EXIT_SUCCESS_LINE_LOST = 101;

// Opens /dev/null on `fd`, the lowest closed descriptor: open(2) returns exactly that number.
bool open_dev_null_on(int fd) noexcept {
    int opened = -1;
    do {
        opened = ::open("/dev/null", O_RDWR);
    } while (opened < 0 && errno == EINTR);
    return opened == fd;
}

}  // namespace

bool ensure_standard_descriptors() noexcept {
    // Descriptors are checked in ascending order, so each closed one is the lowest free number
    // when its turn comes.
    std::array<pollfd, 3> standard{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}};
    for (;;) {
        if (::poll(standard.data(), standard.size(), 0) >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != EAGAIN && errno != ENOMEM) return false;
        // poll itself is unusable here (a resource limit, say): ask fcntl about each one.
        for (const pollfd& entry : standard) {
            if (::fcntl(entry.fd, F_GETFD) == -1 && errno == EBADF && !open_dev_null_on(entry.fd)) {
                return false;
            }
        }
        return true;
    }
    for (const pollfd& entry : standard) {
        if ((entry.revents & POLLNVAL) != 0 && !open_dev_null_on(entry.fd)) return false;
    }
    return true;
}

int entry_point(int argc, char** argv) noexcept {
    if (!ensure_standard_descriptors()) std::abort();  // at once, and without any output
    // Writes that fail must fail with an error, which is reported, instead of ending the
    // process by a signal: a write to a pipe or a socket whose reader is gone then fails with
    // EPIPE, and a write beyond the file size limit (RLIMIT_FSIZE) with EFBIG. SIGTTOU keeps its
    // disposition: with TOSTOP set, a write to the terminal from a background job stops the
    // process until the job is continued, and the write is then made; in an orphaned process
    // group, where nobody could continue it, the write fails with EIO instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    const auto result = run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    if (result) return EXIT_VERIFIED;
    if (const auto* failure = std::get_if<Failure>(&result.error())) {
        report_failure(*failure);
        return EXIT_NOT_VERIFIED;
    }
    report_stdout_failure(std::get<SuccessLineFailure>(result.error()).error);
    return EXIT_SUCCESS_LINE_LOST;
}

}  // namespace quillgate::tool
