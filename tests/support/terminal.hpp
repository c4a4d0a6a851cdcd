// A pseudo-terminal held by a test, and the job-control moves that make a program's read of it
// fail with EIO part-way through: the one portable way to make a read(2) of a path fail after
// it has returned data. Test-only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillgate::test {

// A pseudo-terminal in raw mode; the test holds its master.
class Terminal {
public:
    explicit Terminal(bool stop_background_writes = false) {
        master_ = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slave_ = ::ptsname(master_);
        termios mode{};
        ::tcgetattr(master_, &mode);
        ::cfmakeraw(&mode);
        if (stop_background_writes) mode.c_lflag |= TOSTOP;
        ::tcsetattr(master_, TCSANOW, &mode);
    }
    ~Terminal() { ::close(master_); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int master() const { return master_; }
    const std::string& slave() const { return slave_; }

    // Makes the calling process the leader of a new session with this terminal as its
    // controlling terminal, and returns a descriptor of the terminal.
    int become_controlling_process() const {
        if (::setsid() < 0) ::_exit(121);
        const int fd = ::open(slave_.c_str(), O_RDWR);
        if (fd < 0) ::_exit(122);
        return fd;
    }

    // What the program wrote to the terminal so far.
    std::string written() const {
        std::string out;
        char buffer[4096];
        while (true) {
            pollfd ready{master_, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) break;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int master_ = -1;
    std::string slave_;
};

inline bool write_all_to(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Forks a process that puts itself into a process group of its own in the caller's session and
// makes that group the terminal's foreground group, after `before` has run in it; returns its id.
inline pid_t take_foreground(int terminal, std::function<void()> before = {},
                             std::function<void()> after = {}) {
    const pid_t helper = ::fork();
    if (helper != 0) return helper;
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_IGN);  // a background process may then set the foreground group
    if (before) before();
    // The caller may be waiting on the terminal: should the switch fail, it is ended rather than
    // left waiting for ever.
    if (::tcsetpgrp(terminal, ::getpgrp()) != 0) {
        ::kill(::getppid(), SIGKILL);
        ::_exit(1);
    }
    if (after) after();
    ::_exit(0);
}

// For RunOptions::in_child: the child becomes the leader of a session on `terminal` and reads
// `bytes` from it; a helper takes the foreground once the child has read all but the last 4 KiB.
// The child's process group is then an orphaned background group (its parent is in another
// session), so its next read of the terminal fails with EIO. `bytes` must be far more than the
// terminal buffers, so that the first write returns only once the child has read most of it.
inline std::function<void()> read_fails_after(const Terminal& terminal, std::string_view bytes) {
    return [&terminal, bytes] {
        const int fd = terminal.become_controlling_process();
        take_foreground(
            fd, [&] { write_all_to(terminal.master(), bytes.substr(0, bytes.size() - 4096)); },
            [&] { write_all_to(terminal.master(), bytes.substr(bytes.size() - 4096)); });
        ::close(fd);
    };
}

}  // namespace quillgate::test
