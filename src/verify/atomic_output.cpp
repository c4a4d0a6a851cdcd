#include "verify/atomic_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quillgate::verify {

namespace {

// The signals that end a run from outside by default (a terminal's ^C and ^\, a service stop, a
// closed session, a timer, a signal a supervisor sends). Their handler removes the temporary
// file; SIGKILL cannot be caught and may leave one behind. SIGPIPE is not among them: the
// program ignores it, so that a write to a reader that went away fails and is reported.
constexpr std::array TERMINATING_SIGNALS = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                            SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

// The temporary files' paths for the handler, which may read only what is async-signal-safe:
// fixed arrays, changed only while the signals are blocked, one per pending output. An empty
// entry is free. A path too long for it goes without the handler's cleanup (and so does the
// SIGKILL).
constexpr std::size_t MOST_PENDING = 2;
std::array<std::array<char, 4096>, MOST_PENDING> pending_removal{};
std::array<bool, MOST_PENDING> slot_taken{};

extern "C" void remove_temporary_and_end(int signal_number) {
    for (const auto& path : pending_removal) {
        if (path[0] != '\0') ::unlink(path.data());
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

class SignalsBlocked {
public:
    SignalsBlocked() noexcept {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal_number : TERMINATING_SIGNALS) sigaddset(&set, signal_number);
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

// Called with the signals blocked; returns the slot taken, or MOST_PENDING when none is free
// (the file then goes without the handler's cleanup).
std::size_t set_pending_removal(const std::string& path) noexcept {
    std::size_t slot = 0;
    while (slot < MOST_PENDING && slot_taken[slot]) ++slot;
    if (slot == MOST_PENDING) return slot;
    slot_taken[slot] = true;
    auto& entry = pending_removal[slot];
    if (path.size() >= entry.size()) {
        entry[0] = '\0';
    } else {
        std::memcpy(entry.data(), path.c_str(), path.size() + 1);
    }
    return slot;
}

// Called with the signals blocked.
void clear_pending_removal(std::size_t slot) noexcept {
    if (slot == MOST_PENDING) return;
    pending_removal[slot][0] = '\0';
    slot_taken[slot] = false;
}

void install_cleanup_handlers() noexcept {
    struct sigaction action{};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : TERMINATING_SIGNALS) {
        struct sigaction old{};
        // A signal that the caller ignores (nohup) stays ignored.
        if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

// 0666 less the umask, which can only be read by setting it.
mode_t default_mode() noexcept {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

AtomicOutput::AtomicOutput(std::string label, std::string destination, std::string temporary,
                           std::string directory, FileDescriptor file, std::size_t slot) noexcept
    : label_(std::move(label)),
      destination_(std::move(destination)),
      temporary_(std::move(temporary)),
      directory_(std::move(directory)),
      file_(std::move(file)),
      slot_(slot) {}

AtomicOutput::AtomicOutput(AtomicOutput&& other) noexcept
    : label_(std::move(other.label_)),
      destination_(std::move(other.destination_)),
      temporary_(std::exchange(other.temporary_, {})),
      directory_(std::move(other.directory_)),
      file_(std::move(other.file_)),
      directory_file_(std::move(other.directory_file_)),
      slot_(other.slot_) {}

AtomicOutput::~AtomicOutput() {
    if (temporary_.empty()) return;
    const SignalsBlocked blocked;
    ::unlink(temporary_.c_str());
    clear_pending_removal(slot_);
}

Failure AtomicOutput::io_failure(const std::string& what, int code) const {
    return failure(ExitStatus::Io, label_ + " " + destination_ + ": " + what + ": " +
                                       os_error_text(code) + "; it is left unchanged");
}

std::expected<AtomicOutput, Failure> AtomicOutput::create(const std::string& destination,
                                                          std::string_view label) {
    const std::size_t slash = destination.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : destination.substr(0, slash);
    const std::string name =
        slash == std::string::npos ? destination : destination.substr(slash + 1);
    const auto refuse = [&destination, label](const std::string& why) {
        return std::unexpected(
            failure(ExitStatus::Io, std::string(label) + " " + destination + ": " + why));
    };
    if (name.empty() || name == "." || name == "..") return refuse("names a directory, not a file");

    mode_t mode = default_mode();
    struct stat status{};
    if (::stat(destination.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return refuse("is a directory; give the path of the file to install");
        mode = status.st_mode & 0777;
    }

    // Hidden, and named after DEST, so that a leftover (after SIGKILL) says what it was.
    std::string temporary = directory + "/." + name + ".XXXXXX";
    int fd = -1;
    std::size_t slot = 0;
    {
        const SignalsBlocked blocked;
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            return refuse("cannot create a temporary file in " + directory + ": " +
                          os_error_text(code));
        }
        slot = set_pending_removal(temporary);
        install_cleanup_handlers();
    }
    AtomicOutput output(std::string(label), destination, std::move(temporary), directory,
                        FileDescriptor(fd), slot);
    if (::fchmod(fd, mode) != 0) {
        const int code = errno;
        return std::unexpected(output.io_failure("cannot set the copy's mode", code));
    }
    return output;
}

std::expected<void, Failure> AtomicOutput::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            const int code = errno;
            if (code == EINTR) continue;
            return std::unexpected(io_failure("writing the copy failed", code));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, Failure> AtomicOutput::prepare() {
    if (::fsync(file_.get()) != 0) {
        const int code = errno;
        return std::unexpected(io_failure("syncing the copy failed", code));
    }
    if (const int code = file_.close(); code != 0) {
        return std::unexpected(io_failure("closing the copy failed", code));
    }
    // Opened before the rename, so that nothing that can fail stands between the rename and
    // success but the directory's sync.
    auto directory = open_read_only(directory_, O_DIRECTORY);
    if (!directory)
        return std::unexpected(io_failure("cannot open its directory", directory.error()));
    directory_file_ = std::move(*directory);
    return {};
}

std::expected<void, Failure> AtomicOutput::install() {
    {
        const SignalsBlocked blocked;
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
            const int code = errno;
            return std::unexpected(io_failure("renaming the copy onto it failed", code));
        }
        temporary_.clear();
        clear_pending_removal(slot_);
    }
    // Some file systems cannot sync a directory (EINVAL); they keep the rename in their own way.
    // Past the rename DEST holds the whole verified copy; a failed sync is still an I/O error,
    // reported as one, with a message that says DEST was replaced.
    if (::fsync(directory_file_.get()) != 0 && errno != EINVAL) {
        const int code = errno;
        return std::unexpected(failure(
            ExitStatus::Io, label_ + " " + destination_ +
                                ": replaced, but syncing its directory failed: " +
                                os_error_text(code) + "; the replacement may not survive a crash"));
    }
    return {};
}

}  // namespace quillgate::verify
