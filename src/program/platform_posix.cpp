// The platform interface on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "program/platform.hpp"
#include "program/system_calls.hpp"

namespace quillgate::program::platform {

// ---- Errors and handles ----

namespace {

int fd_of(Handle handle) noexcept { return static_cast<int>(handle.native()); }
SystemError last_error() noexcept { return {errno}; }

}  // namespace

std::string_view path_separators() noexcept { return "/"; }

Handle standard(Stream stream) noexcept {
    switch (stream) {
        case Stream::Input: return Handle(STDIN_FILENO);
        case Stream::Output: return Handle(STDOUT_FILENO);
        case Stream::Error: break;
    }
    return Handle(STDERR_FILENO);
}

File& File::operator=(File&& other) noexcept {
    std::swap(native_, other.native_);
    return *this;
}

File::~File() {
    if (is_open()) ::close(static_cast<int>(native_));
}

std::expected<void, SystemError> File::close() noexcept {
    const Handle::Native native = release();
    // Linux releases the descriptor even when close fails, EINTR included: never retried.
    if (native != INVALID && ::close(static_cast<int>(native)) != 0)
        return std::unexpected(last_error());
    return {};
}

Handle::Native File::release() noexcept { return std::exchange(native_, INVALID); }

std::expected<File, SystemError> open_for_reading(std::string_view path) noexcept {
    // The path as a C string, on the stack: opening allocates nothing, so running out of memory
    // is never mistaken for the system's error.
    std::array<char, PATH_MAX> name;
    if (path.size() >= name.size()) return std::unexpected(SystemError{ENAMETOOLONG});
    if (path.find('\0') != std::string_view::npos) return std::unexpected(SystemError{ENOENT});
    std::memcpy(name.data(), path.data(), path.size());
    name[path.size()] = '\0';
    for (;;) {
        const int fd = ::open(name.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) return File(fd);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<std::size_t, SystemError> read(Handle handle, std::span<std::uint8_t> into,
                                             OnInterrupt interrupt) noexcept {
    for (;;) {
        const ssize_t count = ::read(fd_of(handle), into.data(), into.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR || interrupt == OnInterrupt::Fail) return std::unexpected(last_error());
    }
}

std::expected<std::size_t, SystemError> write_some(Handle handle,
                                                   std::span<const std::uint8_t> bytes) noexcept {
    for (;;) {
        const ssize_t written = ::write(fd_of(handle), bytes.data(), bytes.size());
        if (written >= 0) return static_cast<std::size_t>(written);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

bool write_pieces(Handle handle, std::span<const std::string_view> pieces) noexcept {
    std::array<iovec, 8> vectors{};
    if (pieces.size() > vectors.size()) return false;
    std::size_t total = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        vectors[i] = iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()};
        total += pieces[i].size();
    }
    ssize_t written = -1;
    do {
        written = ::writev(fd_of(handle), vectors.data(), static_cast<int>(pieces.size()));
    } while (written < 0 && errno == EINTR);
    return written >= 0 && static_cast<std::size_t>(written) == total;
}

std::optional<std::uint64_t> size_hint(Handle handle) noexcept {
    struct statx status{};
    if (::statx(fd_of(handle), "", AT_EMPTY_PATH, STATX_SIZE, &status) == 0 &&
        (status.stx_mask & STATX_SIZE) != 0) {
        return status.stx_size;
    }
    struct stat fallback{};
    if (::fstat(fd_of(handle), &fallback) == 0 && fallback.st_size > 0)
        return static_cast<std::uint64_t>(fallback.st_size);
    return std::nullopt;
}

namespace {

FileKind kind_of_mode(mode_t mode) noexcept {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    return FileKind::Other;
}

}  // namespace

FileKind kind_of(Handle handle) noexcept {
    struct stat status{};
    if (::fstat(fd_of(handle), &status) != 0) return FileKind::Other;
    return kind_of_mode(status.st_mode);
}

std::expected<FileKind, SystemError> kind_of(std::string_view path) noexcept {
    try {
        const std::string name(path);
        struct stat status{};
        if (::stat(name.c_str(), &status) == 0) return kind_of_mode(status.st_mode);
        if (errno == ENOENT) return FileKind::Missing;
        return std::unexpected(last_error());
    } catch (...) {
        return std::unexpected(SystemError{ENOMEM});
    }
}

namespace {

std::pair<std::string, std::string> split_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {".", std::string(path)};
    return {slash == 0 ? "/" : std::string(path.substr(0, slash)),
            std::string(path.substr(slash + 1))};
}

}  // namespace

bool same_target(std::string_view first, std::string_view second) noexcept {
    try {
        const auto [first_directory, first_name] = split_path(first);
        const auto [second_directory, second_name] = split_path(second);
        if (first_name != second_name) return false;
        struct stat a{};
        struct stat b{};
        if (::stat(first_directory.c_str(), &a) != 0 || ::stat(second_directory.c_str(), &b) != 0)
            return first_directory == second_directory;
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    } catch (...) {
        return first == second;
    }
}

std::optional<std::size_t> read_start_of_regular_file(std::string_view path,
                                                      std::span<std::uint8_t> into) noexcept {
    try {
        const std::string name(path);
        // Non-blocking, so that opening a FIFO does not wait for a writer.
        const File file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!file.is_open() || kind_of(file.handle()) != FileKind::Regular) return std::nullopt;
        const ssize_t count = ::pread(fd_of(file.handle()), into.data(), into.size(), 0);
        if (count < 0) return std::nullopt;
        return static_cast<std::size_t>(count);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::uint32_t> permission_bits(Handle handle) noexcept {
    struct stat status{};
    if (::fstat(fd_of(handle), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return static_cast<std::uint32_t>(status.st_mode & 07777);
}

bool readable_by_others(Handle handle) noexcept {
    struct stat status{};
    return ::fstat(fd_of(handle), &status) == 0 && (status.st_mode & 077) != 0;
}

// ---- The registry of what a terminating signal must undo ----
//
// The signal handler may use only what is async-signal-safe: fixed arrays, changed only while
// the handled signals are blocked. Each entry is a name in a directory (held open) and what to
// do with it: remove a temporary file, remove a file that a group put in place where there was
// none, or rename the backup of a replaced file back onto its target. The handler undoes the
// entries newest first, so that a group interrupted while it is put in place is taken back.

namespace {

constexpr std::array TERMINATING_SIGNALS = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                            SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF};

// Every name the registry holds is one of this layer's own short names, or a target's.
constexpr std::size_t NAME_ROOM = 256;
constexpr std::size_t MOST_ENTRIES = 64;

enum class Undo : unsigned char { RemoveTemporary, RemovePlaced, RestoreBackup };

struct Entry {
    bool used;
    Undo undo;
    int directory;
    std::array<char, NAME_ROOM> name;  // the temporary, the placed target, or the backup
    std::array<char, NAME_ROOM> target;  // for RestoreBackup
};

Entry registry[MOST_ENTRIES];

// The terminal whose echo a prompt turned off, for the handlers.
volatile sig_atomic_t quiet_terminal = -1;
struct termios terminal_before{};
struct termios terminal_quiet{};
const char* resumed_prompt = nullptr;
std::size_t resumed_prompt_length = 0;

class SignalsBlocked {
public:
    SignalsBlocked() noexcept {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal_number : TERMINATING_SIGNALS) sigaddset(&set, signal_number);
        sigaddset(&set, SIGTSTP);
        sigaddset(&set, SIGCONT);
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

bool copy_name(std::array<char, NAME_ROOM>& into, const std::string& name) noexcept {
    if (name.size() >= into.size()) return false;
    std::memcpy(into.data(), name.c_str(), name.size() + 1);
    return true;
}

// Called with the signals blocked. -1 when the registry is full or a name too long: the caller
// then does without the entry (a named temporary file cannot be made without one).
int add_entry(Undo undo, int directory, const std::string& name,
              const std::string& target = {}) noexcept {
    for (std::size_t i = 0; i < MOST_ENTRIES; ++i) {
        Entry& entry = registry[i];
        if (entry.used) continue;
        if (!copy_name(entry.name, name) || !copy_name(entry.target, target)) return -1;
        entry.undo = undo;
        entry.directory = directory;
        entry.used = true;
        return static_cast<int>(i);
    }
    return -1;
}

void drop_entry(int index) noexcept {
    if (index >= 0) registry[index].used = false;
}

void undo_entry(const Entry& entry) noexcept {
    switch (entry.undo) {
        case Undo::RemoveTemporary:
        case Undo::RemovePlaced: ::unlinkat(entry.directory, entry.name.data(), 0); break;
        case Undo::RestoreBackup:
            ::renameat(entry.directory, entry.name.data(), entry.directory, entry.target.data());
            break;
    }
}

void restore_terminal() noexcept {
    const int tty = quiet_terminal;
    if (tty >= 0) ::tcsetattr(tty, TCSANOW, &terminal_before);
}

extern "C" void on_terminating_signal(int signal_number) {
    for (std::size_t i = MOST_ENTRIES; i-- > 0;) {
        if (registry[i].used) undo_entry(registry[i]);
    }
    if (quiet_terminal >= 0) {
        restore_terminal();
        (void)!::write(quiet_terminal, "\n", 1);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Ctrl-Z at the prompt: echo back on for the shell while the job is stopped.
extern "C" void on_stop(int) {
    const int saved_errno = errno;
    restore_terminal();
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP);
    // Continued (or never stopped, in an orphaned process group): the handler is set again by
    // SIGCONT's.
    struct sigaction again{};
    again.sa_handler = on_stop;
    sigemptyset(&again.sa_mask);
    again.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &again, nullptr);
    errno = saved_errno;
}

// The job was continued: the shell turned echo on while it was stopped. Off again, and the
// prompt says so, before anything more is typed. A job continued in the background leaves the
// terminal alone (changing it would stop the job again); its next read stops it anyway.
extern "C" void on_continue(int) {
    const int saved_errno = errno;
    const int tty = quiet_terminal;
    if (tty >= 0 && ::tcgetpgrp(tty) == ::getpgrp()) {
        ::tcsetattr(tty, TCSANOW, &terminal_quiet);
        constexpr char NOTICE[] = "\n(continued: what you type is still not shown)\n";
        (void)!::write(tty, NOTICE, sizeof NOTICE - 1);
        if (resumed_prompt != nullptr) (void)!::write(tty, resumed_prompt, resumed_prompt_length);
    }
    errno = saved_errno;
}

}  // namespace

namespace {

// Opens the null device on `fd`, the lowest closed descriptor: open(2) returns exactly that number.
bool open_null_device_on(int fd) noexcept {
    int opened = -1;
    do {
        opened = ::open("/dev/null", O_RDWR);
    } while (opened < 0 && errno == EINTR);
    return opened == fd;
}

}  // namespace

bool open_standard_handles() noexcept {
    // Descriptors are checked in ascending order, so each closed one is the lowest free number
    // when its turn comes.
    std::array<pollfd, 3> standard{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}};
    for (;;) {
        if (::poll(standard.data(), standard.size(), 0) >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != EAGAIN && errno != ENOMEM) return false;
        // poll itself is unusable here (a resource limit, say): ask fcntl about each one.
        for (const pollfd& entry : standard) {
            if (::fcntl(entry.fd, F_GETFD) == -1 && errno == EBADF &&
                !open_null_device_on(entry.fd)) {
                return false;
            }
        }
        return true;
    }
    for (const pollfd& entry : standard) {
        if ((entry.revents & POLLNVAL) != 0 && !open_null_device_on(entry.fd)) return false;
    }
    return true;
}

void report_failed_writes() noexcept {
    // A write to a pipe whose reader is gone then fails with EPIPE, and one beyond the file size
    // limit (RLIMIT_FSIZE) with EFBIG, instead of ending the process by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

bool start_program() noexcept {
    // No file the run opens may get one of the standard numbers: a message would go into it.
    if (!open_standard_handles()) return false;
    report_failed_writes();
    struct sigaction action{};
    action.sa_handler = on_terminating_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : TERMINATING_SIGNALS) sigaddset(&action.sa_mask, signal_number);
    for (const int signal_number : TERMINATING_SIGNALS) {
        struct sigaction old{};
        // A signal ignored by whoever started the program (nohup) stays ignored.
        if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal_number, &action, nullptr);
    }
    return true;
}

void keep_out_of_core_dumps() noexcept {
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const struct rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
}

// ---- Pending files ----

struct PendingFile::State {
    std::string target;
    std::string directory_path;
    std::string name;
    File directory;
    File file;
    std::string temporary;  // the hidden name; empty for an unnamed file
    int entry = -1;  // the temporary's registry entry
    bool replaced_mode = false;

    ~State() {
        if (temporary.empty()) return;
        const SignalsBlocked blocked;
        ::unlinkat(fd_of(directory.handle()), temporary.c_str(), 0);
        drop_entry(entry);
    }
};

namespace {

// A short name that no file of the directory has yet: a dot (hidden), the program's initials and
// 16 random hexadecimal digits. Short, so that it fits wherever the target's own name fits.
std::string hidden_name() {
    std::array<std::uint8_t, 8> random{};
    if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(random.size())) {
        // No entropy yet (early boot): the name must only be unlikely to be taken, and the
        // exclusive creation catches the rest.
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) ^
                                    (static_cast<std::uint64_t>(::getpid()) << 32) ^
                                    static_cast<std::uint64_t>(now.tv_sec);
        std::memcpy(random.data(), &mixed, random.size());
    }
    constexpr std::string_view HEX = "0123456789abcdef";
    std::string name = ".qg-";
    for (const std::uint8_t byte : random) {
        name += HEX[byte >> 4];
        name += HEX[byte & 0x0F];
    }
    return name;
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

PendingFile::PendingFile(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
PendingFile::PendingFile(PendingFile&& other) noexcept = default;
PendingFile& PendingFile::operator=(PendingFile&& other) noexcept = default;
PendingFile::~PendingFile() = default;
const std::string& PendingFile::target() const noexcept { return state_->target; }

std::expected<PendingFile, SystemError> PendingFile::create(std::string_view target,
                                                            Access access) noexcept {
    try {
        auto state = std::make_unique<State>();
        State& s = *state;
        s.target.assign(target);
        std::tie(s.directory_path, s.name) = split_path(s.target);
        if (s.name.empty() || s.name == "." || s.name == "..")
            return std::unexpected(SystemError{EISDIR});
        s.directory = File(calls::open_at(AT_FDCWD, s.directory_path.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (!s.directory.is_open()) return std::unexpected(last_error());
        const int directory = fd_of(s.directory.handle());

        // The umask applies to the mode of creation. A public file that replaces another keeps
        // the other's permissions; a secret's are exact whatever the umask.
        const mode_t mode = access == Access::Secret      ? 0600
                            : access == Access::Published ? 0644
                                                          : 0666;
        std::optional<mode_t> exact;
        if (access == Access::Secret) exact = 0600;
        struct stat status{};
        if (access == Access::Public && ::fstatat(directory, s.name.c_str(), &status, 0) == 0 &&
            S_ISREG(status.st_mode)) {
            exact = status.st_mode & 0777;
        }

        int fd = calls::open_at(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        // The unnamed file gets its name through /proc/self/fd; where /proc is not mounted (a
        // container, a chroot) or the file system has no unnamed files, a hidden name instead.
        if (fd >= 0 && ::access(proc_path(fd).c_str(), F_OK) != 0) {
            ::close(fd);
            fd = -1;
        }
        for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
            std::string name = hidden_name();
            const SignalsBlocked blocked;
            const int entry = add_entry(Undo::RemoveTemporary, directory, name);
            if (entry < 0) return std::unexpected(SystemError{ENAMETOOLONG});
            fd = calls::open_at(directory, name.c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd >= 0) {
                s.temporary = std::move(name);
                s.entry = entry;
                break;
            }
            const int code = errno;
            drop_entry(entry);
            if (code != EEXIST) return std::unexpected(SystemError{code});
        }
        if (fd < 0) return std::unexpected(SystemError{EEXIST});
        s.file = File(fd);
        if (exact && calls::change_mode(fd, *exact) != 0) return std::unexpected(last_error());
        return PendingFile(std::move(state));
    } catch (...) {
        return std::unexpected(SystemError{ENOMEM});
    }
}

std::expected<void, SystemError> PendingFile::write(std::span<const std::uint8_t> bytes) noexcept {
    return platform::write_all(state_->file.handle(), bytes);
}

// ---- Commit ----

struct CommitAccess {
    static PendingFile::State& state(PendingFile& file) noexcept { return *file.state_; }
};

namespace {

// The writers of one directory take turns: an exclusive lock on the directory itself, held
// while a group is put in place. Directories are locked in the order of their identity, so two
// groups over the same directories cannot wait for each other.
class DirectoryLocks {
public:
    explicit DirectoryLocks(std::vector<int> directories) noexcept {
        struct Key {
            dev_t device;
            ino_t inode;
            int fd;
        };
        std::vector<Key> keys;
        for (const int fd : directories) {
            struct stat status{};
            if (::fstat(fd, &status) != 0) continue;
            keys.push_back({status.st_dev, status.st_ino, fd});
        }
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            return a.device != b.device ? a.device < b.device : a.inode < b.inode;
        });
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i > 0 && keys[i].device == keys[i - 1].device && keys[i].inode == keys[i - 1].inode)
                continue;
            // A file system without locks gets none; the group is then only all or nothing.
            while (::flock(keys[i].fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            locked_.push_back(keys[i].fd);
        }
    }
    ~DirectoryLocks() {
        for (const int fd : locked_) ::flock(fd, LOCK_UN);
    }
    DirectoryLocks(const DirectoryLocks&) = delete;
    DirectoryLocks& operator=(const DirectoryLocks&) = delete;

    const std::vector<int>& directories() const noexcept { return locked_; }

private:
    std::vector<int> locked_;
};

// How one target of a group was put in place, for taking it back.
struct Placed {
    int directory;
    std::string name;
    std::string backup;  // the old file under a hidden name; empty where there was none
    int entry = -1;
};

void take_back(const Placed& placed) noexcept {
    if (placed.backup.empty()) {
        ::unlinkat(placed.directory, placed.name.c_str(), 0);
    } else {
        ::renameat(placed.directory, placed.backup.c_str(), placed.directory, placed.name.c_str());
    }
}

// Gives an unnamed file the hidden name `name`.
int link_unnamed(PendingFile::State& s, const std::string& name) {
    return calls::link_at(AT_FDCWD, proc_path(fd_of(s.file.handle())).c_str(),
                          fd_of(s.directory.handle()), name.c_str(), AT_SYMLINK_FOLLOW);
}

// Puts one file in place; on failure errno says why and nothing of this target changed.
bool place(PendingFile::State& s, Replace replace, Placed& placed) {
    const int directory = fd_of(s.directory.handle());
    placed.directory = directory;
    placed.name = s.name;
    if (replace == Replace::No) {
        if (s.temporary.empty()) return link_unnamed(s, s.name) == 0;
        int status = ::renameat2(directory, s.temporary.c_str(), directory, s.name.c_str(),
                                 RENAME_NOREPLACE);
        if (status != 0 && errno == EINVAL) {
            // No RENAME_NOREPLACE on this file system: a link fails on an existing name too.
            status = ::linkat(directory, s.temporary.c_str(), directory, s.name.c_str(), 0);
            if (status == 0) ::unlinkat(directory, s.temporary.c_str(), 0);
        }
        if (status != 0) return false;
        const SignalsBlocked blocked;
        drop_entry(s.entry);
        s.temporary.clear();
        return true;
    }
    // The old file, if any, is kept under a hidden name until the whole group is in place.
    struct stat status{};
    if (::fstatat(directory, s.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::string backup = hidden_name();
            if (::linkat(directory, s.name.c_str(), directory, backup.c_str(), 0) == 0) {
                placed.backup = std::move(backup);
                break;
            }
            if (errno != EEXIST) break;  // no hard links here: the old file cannot come back
        }
    }
    if (s.temporary.empty()) {
        std::string name;
        int linked = -1;
        for (int attempt = 0; linked != 0 && attempt < 8; ++attempt) {
            name = hidden_name();
            const SignalsBlocked blocked;
            s.entry = add_entry(Undo::RemoveTemporary, directory, name);
            if (s.entry < 0) {
                errno = ENAMETOOLONG;
                break;
            }
            linked = link_unnamed(s, name);
            if (linked != 0) {
                const int code = errno;
                drop_entry(s.entry);
                s.entry = -1;
                errno = code;
                if (code != EEXIST) break;
            } else {
                s.temporary = name;
            }
        }
        if (linked != 0) {
            const int code = errno;
            if (!placed.backup.empty()) ::unlinkat(directory, placed.backup.c_str(), 0);
            errno = code;
            return false;
        }
    }
    const SignalsBlocked blocked;
    const int entry = placed.backup.empty()
                          ? add_entry(Undo::RemovePlaced, directory, s.name)
                          : add_entry(Undo::RestoreBackup, directory, placed.backup, s.name);
    if (calls::rename_at(directory, s.temporary.c_str(), directory, s.name.c_str()) != 0) {
        const int code = errno;
        drop_entry(entry);
        if (!placed.backup.empty()) ::unlinkat(directory, placed.backup.c_str(), 0);
        errno = code;
        return false;
    }
    drop_entry(s.entry);
    s.entry = -1;
    s.temporary.clear();
    placed.entry = entry;
    return true;
}

}  // namespace

std::expected<void, CommitFailure> commit(std::span<PendingFile> group, Replace replace) noexcept {
    try {
        // Everything that can fail without changing a target comes first: the data on the disk.
        std::vector<int> directories;
        for (std::size_t i = 0; i < group.size(); ++i) {
            PendingFile::State& s = CommitAccess::state(group[i]);
            if (calls::sync(fd_of(s.file.handle())) != 0)
                return std::unexpected(CommitFailure{i, last_error()});
            directories.push_back(fd_of(s.directory.handle()));
        }
        const DirectoryLocks locks(directories);
        if (replace == Replace::No) {
            for (std::size_t i = 0; i < group.size(); ++i) {
                PendingFile::State& s = CommitAccess::state(group[i]);
                struct stat status{};
                if (::fstatat(fd_of(s.directory.handle()), s.name.c_str(), &status,
                              AT_SYMLINK_NOFOLLOW) == 0) {
                    return std::unexpected(CommitFailure{i, {EEXIST}});
                }
            }
        }
        std::vector<Placed> placed(group.size());
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (place(CommitAccess::state(group[i]), replace, placed[i])) continue;
            const SystemError error = last_error();
            const SignalsBlocked blocked;
            for (std::size_t j = i; j-- > 0;) {
                take_back(placed[j]);
                drop_entry(placed[j].entry);
            }
            for (const int directory : locks.directories()) (void)calls::sync(directory);
            return std::unexpected(CommitFailure{i, error});
        }
        {
            const SignalsBlocked blocked;
            for (const Placed& p : placed) {
                if (!p.backup.empty()) ::unlinkat(p.directory, p.backup.c_str(), 0);
                drop_entry(p.entry);
            }
        }
        // One rule for every output: a file system that cannot sync a directory (EINVAL) keeps
        // its renames in its own way.
        std::vector<std::pair<dev_t, ino_t>> synced;
        for (std::size_t i = 0; i < group.size(); ++i) {
            const int directory = fd_of(CommitAccess::state(group[i]).directory.handle());
            struct stat status{};
            if (::fstat(directory, &status) == 0) {
                const std::pair identity{status.st_dev, status.st_ino};
                if (std::find(synced.begin(), synced.end(), identity) != synced.end()) continue;
                synced.push_back(identity);
            }
            if (calls::sync(directory) != 0 && errno != EINVAL)
                return std::unexpected(CommitFailure{i, last_error(), true});
        }
        return {};
    } catch (...) {
        return std::unexpected(CommitFailure{0, {ENOMEM}});
    }
}

// ---- Locks ----

std::expected<File, LockFailure> lock_file(std::string_view path) noexcept {
    std::array<char, PATH_MAX> name;
    if (path.size() >= name.size())
        return std::unexpected(LockFailure{LockFailure::Kind::Open, {ENAMETOOLONG}});
    if (path.find('\0') != std::string_view::npos)
        return std::unexpected(LockFailure{LockFailure::Kind::Open, {ENOENT}});
    std::memcpy(name.data(), path.data(), path.size());
    name[path.size()] = '\0';
    int fd = -1;
    for (;;) {
        // O_NONBLOCK: a FIFO of that name is refused below rather than waited on at the open.
        fd = ::open(name.data(),
                    O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (fd >= 0) break;
        if (errno == ELOOP) return std::unexpected(LockFailure{LockFailure::Kind::NotRegular, {}});
        if (errno != EINTR)
            return std::unexpected(LockFailure{LockFailure::Kind::Open, last_error()});
    }
    File file(fd);
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(LockFailure{LockFailure::Kind::NotRegular, {}});
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return std::unexpected(LockFailure{LockFailure::Kind::Lock, last_error()});
    }
    return file;
}

// ---- Terminal ----

std::expected<std::size_t, TerminalError> read_hidden_line(std::string_view prompt,
                                                           std::span<char> into) noexcept {
    const File tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!tty.is_open()) return std::unexpected(TerminalError::NoTerminal);
    const int fd = fd_of(tty.handle());
    struct sigaction old_stop{};
    struct sigaction old_continue{};
    const bool is_terminal = ::tcgetattr(fd, &terminal_before) == 0;
    if (is_terminal) {
        const SignalsBlocked blocked;
        terminal_quiet = terminal_before;
        terminal_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        resumed_prompt = prompt.data();
        resumed_prompt_length = prompt.size();
        quiet_terminal = fd;
        struct sigaction action{};
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        action.sa_handler = on_stop;
        ::sigaction(SIGTSTP, nullptr, &old_stop);
        // A job-control stop that the caller ignores stays ignored.
        if (old_stop.sa_handler != SIG_IGN) ::sigaction(SIGTSTP, &action, nullptr);
        action.sa_handler = on_continue;
        ::sigaction(SIGCONT, &action, &old_continue);
        calls::set_terminal(fd, TCSAFLUSH, &terminal_quiet);
    }
    (void)platform::write_all(
        tty.handle(),
        std::span(reinterpret_cast<const std::uint8_t*>(prompt.data()), prompt.size()));
    std::size_t length = 0;
    bool too_long = false;
    bool failed = false;
    for (;;) {
        char c = 0;
        const ssize_t count = ::read(fd, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            failed = true;
            break;
        }
        if (count == 0 || c == '\n') break;
        if (length == into.size()) {
            too_long = true;  // read on to the line's end, so that nothing is left to the shell
            continue;
        }
        into[length++] = c;
    }
    if (is_terminal) {
        const SignalsBlocked blocked;
        ::tcsetattr(fd, TCSAFLUSH, &terminal_before);
        quiet_terminal = -1;
        resumed_prompt = nullptr;
        ::sigaction(SIGTSTP, &old_stop, nullptr);
        ::sigaction(SIGCONT, &old_continue, nullptr);
    }
    (void)!::write(fd, "\n", 1);
    if (failed) return std::unexpected(TerminalError::ReadFailed);
    if (too_long) return std::unexpected(TerminalError::TooLong);
    if (length > 0 && into[length - 1] == '\r') --length;
    return length;
}

}  // namespace quillgate::program::platform
