/*
 * Builds a file's content under a hidden name, or no name at all, in the target's directory, syncs
 * it, and gives it its real name in a second step. PendingFile::write returns an object that holds
 * the file and directory descriptors, commit names the file, and the destructor removes a named
 * temporary that was not committed. Such temporaries are also entered in a process-wide table that
 * the signal handler walks to unlink leftovers. That table changes only in register_temporary and
 * forget_temporary, which block the handled signals meanwhile. The handler takes part only once
 * install_cleanup_handlers has run.
 */
#include "sign/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "sign/terminal.hpp"

namespace quillgate::sign_tool {

namespace {

// The named temporary files that exist right now, for the signal handler. Changed only with
// the handled signals blocked, so the handler never sees a half-written entry.
struct CleanupEntry {
    // Borrowed from the PendingFile, which drops the entry before it closes the descriptor;
    // otherwise the number could come to mean another directory.
    int directory_fd;
    // A fixed array, so that the handler reads the name without touching the heap; room for 255
    // characters and the NUL.
    std::array<char, 256> name;
};
constexpr std::size_t MAX_CLEANUP = 16;
CleanupEntry cleanup_entries[MAX_CLEANUP];
// Entries 0 to cleanup_count - 1 are in use.
volatile sig_atomic_t cleanup_count = 0;

constexpr std::array<int, 4> HANDLED_SIGNALS{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds back the handled signals for a scope. The destructor restores the mask found on entry
// instead of unblocking, so a signal that was blocked before stays blocked.
class SignalsBlocked {
public:
    SignalsBlocked() noexcept {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : HANDLED_SIGNALS) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// Call before the file is created, so that there is no moment at which it exists but the handler
// does not know it. Returns false, with the table unchanged, when all 16 entries are taken or the
// name and its NUL do not fit.
bool register_temporary(int directory_fd, const std::string& name) noexcept {
    SignalsBlocked blocked;
    if (cleanup_count >= static_cast<sig_atomic_t>(MAX_CLEANUP) || name.size() >= 256) return false;
    CleanupEntry& entry = cleanup_entries[cleanup_count];
    entry.directory_fd = directory_fd;
    std::memcpy(entry.name.data(), name.c_str(), name.size() + 1);
    cleanup_count = cleanup_count + 1;
    return true;
}

// The order of entries has no meaning, so the last one fills the gap. A pair that is not in the
// table changes nothing.
void forget_temporary(int directory_fd, const std::string& name) noexcept {
    SignalsBlocked blocked;
    for (sig_atomic_t i = 0; i < cleanup_count; ++i) {
        CleanupEntry& entry = cleanup_entries[i];
        if (entry.directory_fd == directory_fd && name == entry.name.data()) {
            entry = cleanup_entries[cleanup_count - 1];
            cleanup_count = cleanup_count - 1;
            return;
        }
    }
}

// Restricted to calls that are allowed in a signal handler. The signal is blocked while its
// handler runs, so the one raised at the end is delivered on return, when the default action is
// back in place, and the parent sees a death by that signal.
void on_signal(int signal_number) {
    for (sig_atomic_t i = 0; i < cleanup_count; ++i) {
        unlinkat(cleanup_entries[i].directory_fd, cleanup_entries[i].name.data(), 0);
    }
    restore_terminal_from_signal_handler();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// To be called while errno still holds the error to report; it is read before anything here can
// change it.
std::unexpected<FileError> failure(std::string what) noexcept {
    const int os_error = errno;
    try {
        return std::unexpected(FileError{os_error, std::move(what)});
    } catch (...) {
        return std::unexpected(FileError{os_error, {}});
    }
}

// A name no other file in the directory has yet: ".<name>.<16 random hex digits>.tmp".
std::string temporary_name_for(const std::string& name) {
    // 8 random bytes give 16 hex digits, and the 17th character of `hex` is the NUL. With the dots
    // and the suffix a temporary name is 22 characters longer than the target's, so a name of up
    // to 233 characters fits a cleanup entry.
    std::array<unsigned char, 8> random;
    randombytes_buf(random.data(), random.size());
    std::array<char, 17> hex;
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    return "." + name + "." + hex.data() + ".tmp";
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

void install_cleanup_handlers() noexcept {
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // While one of the four is being handled the others wait, so a second signal cannot interrupt
    // the cleanup.
    for (const int s : HANDLED_SIGNALS) sigaddset(&action.sa_mask, s);
    for (const int s : HANDLED_SIGNALS) {
        struct sigaction old{};
        // A signal ignored by whoever started us stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

std::expected<PendingFile, FileError> PendingFile::write(const std::string& path, mode_t mode,
                                                         std::span<const char> content) noexcept {
    try {
        PendingFile file;
        file.path_ = path;
        const auto slash = path.rfind('/');
        // "update.bin" gives "." and "update.bin", "/update.bin" gives "/" and "update.bin",
        // "out/update.bin" gives "out" and "update.bin". A path that ends in a slash leaves no
        // name and is refused as a directory.
        file.directory_ = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
        file.name_ = slash == std::string::npos ? path : path.substr(slash + 1);
        if (file.name_.empty()) {
            errno = EISDIR;
            return failure("cannot write " + path);
        }
        // Later calls work relative to this descriptor, so the file stays in the same directory
        // even if the path comes to lead elsewhere before commit.
        file.directory_fd_ = ::open(file.directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (file.directory_fd_ < 0) return failure("cannot open the directory of " + path);

        file.fd_ = ::openat(file.directory_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        // These errors mean that the file system or kernel has no unnamed files. Any other, such
        // as a missing permission, would hit a named file too and is reported below.
        bool named = file.fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
        if (file.fd_ >= 0) {
            // The unnamed file gets its name through /proc/self/fd; where /proc is not mounted
            // (a container, a chroot), a named one instead.
            struct stat status{};
            if (::stat(proc_path(file.fd_).c_str(), &status) != 0) {
                ::close(file.fd_);
                file.fd_ = -1;
                named = true;
            }
        }
        if (named) {
            // No unnamed files here: a hidden one, removed again on failure.
            file.temporary_name_ = temporary_name_for(file.name_);
            if (!register_temporary(file.directory_fd_, file.temporary_name_)) {
                errno = ENAMETOOLONG;
                return failure("cannot create a temporary file for " + path);
            }
            file.fd_ = ::openat(file.directory_fd_, file.temporary_name_.c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
            if (file.fd_ < 0) {
                forget_temporary(file.directory_fd_, file.temporary_name_);
                // An empty name tells the destructor that there is nothing to unlink.
                file.temporary_name_.clear();
            }
        }
        if (file.fd_ < 0) return failure("cannot create a file in the directory of " + path);
        // A secret's mode is exact whatever the umask; the others follow the umask.
        if ((mode & 077) == 0 && ::fchmod(file.fd_, mode) != 0)
            return failure("cannot set the mode of " + path);

        // A write may take only part of the content, so the loop goes on from what was accepted;
        // an interruption before any byte was written is simply retried.
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t count = ::write(file.fd_, content.data() + done, content.size() - done);
            if (count < 0) {
                if (errno == EINTR) continue;
                return failure("cannot write " + path);
            }
            done += static_cast<std::size_t>(count);
        }
        // The content must reach the disk before commit gives it the real name, or a crash could
        // leave that name on an incomplete file.
        if (::fsync(file.fd_) != 0) return failure("cannot write " + path);
        return file;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return failure("cannot write " + path);
    }
}

std::expected<void, FileError> PendingFile::commit(bool replace) noexcept {
    try {
        // The name the file has now; empty while it has none.
        std::string linked = temporary_name_;
        if (linked.empty()) {
            // Give the unnamed file its name: the final one when nothing may be replaced (the
            // link fails with EEXIST if the name is taken), else a temporary one to rename.
            linked = replace ? temporary_name_for(name_) : name_;
            if (replace && !register_temporary(directory_fd_, linked)) {
                errno = ENAMETOOLONG;
                return failure("cannot write " + path_);
            }
            // The /proc entry is a symbolic link to the open file; without AT_SYMLINK_FOLLOW the
            // call would try to link the entry itself.
            if (::linkat(AT_FDCWD, proc_path(fd_).c_str(), directory_fd_, linked.c_str(),
                         AT_SYMLINK_FOLLOW) != 0) {
                const int os_error = errno;
                if (replace) forget_temporary(directory_fd_, linked);
                errno = os_error;
                return failure(os_error == EEXIST ? path_ : "cannot write " + path_);
            }
            // From here the destructor knows the name and removes the file if the rename is not
            // reached.
            if (replace) temporary_name_ = linked;
        }
        // Skipped when the unnamed file was linked straight to its final name.
        if (linked != name_) {
            int status;
            if (replace) {
                status = ::renameat(directory_fd_, linked.c_str(), directory_fd_, name_.c_str());
            } else {
                status = ::renameat2(directory_fd_, linked.c_str(), directory_fd_, name_.c_str(),
                                     RENAME_NOREPLACE);
                if (status != 0 && errno == EINVAL) {
                    // No RENAME_NOREPLACE on this file system: a link fails on an existing name too.
                    status =
                        ::linkat(directory_fd_, linked.c_str(), directory_fd_, name_.c_str(), 0);
                    if (status == 0) ::unlinkat(directory_fd_, linked.c_str(), 0);
                }
            }
            if (status != 0) {
                // Saved because the cleanup calls may overwrite errno. For EEXIST the error text
                // is the bare path.
                const int os_error = errno;
                ::unlinkat(directory_fd_, linked.c_str(), 0);
                forget_temporary(directory_fd_, linked);
                temporary_name_.clear();
                errno = os_error;
                return failure(os_error == EEXIST ? path_ : "cannot write " + path_);
            }
            forget_temporary(directory_fd_, linked);
            temporary_name_.clear();
        }
        // Set before the directory sync: the file is in place even if that sync fails, and
        // remove_committed can still undo it.
        committed_ = true;
        if (::fsync(directory_fd_) != 0) return failure("cannot sync the directory of " + path_);
        return {};
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return failure("cannot write " + path_);
    }
}

// Does nothing before a successful commit, and nothing on a second call once the file is gone.
void PendingFile::remove_committed() noexcept {
    if (committed_ && ::unlinkat(directory_fd_, name_.c_str(), 0) == 0) {
        committed_ = false;
        ::fsync(directory_fd_);
    }
}

// The source gives up its descriptors and temporary name, so its destructor closes and unlinks
// nothing. A cleanup entry stays valid, since the descriptor number and the name are unchanged.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)),
      directory_(std::move(other.directory_)),
      name_(std::move(other.name_)),
      temporary_name_(std::move(other.temporary_name_)),
      directory_fd_(std::exchange(other.directory_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(other.committed_) {
    other.temporary_name_.clear();
}

PendingFile::~PendingFile() {
    // Unlinked first and forgotten second: a signal in between only tries to unlink a missing
    // file, while the reverse order could leave the file behind. Both come before the directory
    // descriptor is closed.
    if (!temporary_name_.empty() && directory_fd_ >= 0) {
        ::unlinkat(directory_fd_, temporary_name_.c_str(), 0);
        forget_temporary(directory_fd_, temporary_name_);
    }
    if (fd_ >= 0) ::close(fd_);
    if (directory_fd_ >= 0) ::close(directory_fd_);
}

}  // namespace quillgate::sign_tool
