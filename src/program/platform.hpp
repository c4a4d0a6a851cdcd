// The operating-system calls of the programs, behind one small interface with one implementation
// file per system. Nothing here is POSIX- or Win32-specific: paths are UTF-8 texts, handles are
// opaque, errors are the system's own numbers with a text for them. Every call that can be
// interrupted by a signal is repeated, except where the caller asks otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillgate::program::platform {

// The system's number for an error: errno on POSIX; on Windows the errno value that stands for
// the GetLastError() code, so that an error has the same name and text on every system.
struct SystemError {
    int code = 0;
};

// The system's text for an error: one line of UTF-8, without a line end.
std::string error_text(SystemError error);

// The errors that each system reports for a path that names no file and for a file that exists
// already.
SystemError not_found_error() noexcept;
SystemError exists_error() noexcept;
bool is_not_found(SystemError error) noexcept;
bool is_exists(SystemError error) noexcept;

// The characters that separate the components of a path: "/", and on Windows "\\" too.
std::string_view path_separators() noexcept;

// A handle the holder does not own: standard input, output or error, or a File's.
class Handle {
public:
    using Native = std::intptr_t;  // a descriptor, or a HANDLE's value
    constexpr explicit Handle(Native native) noexcept : native_(native) {}
    constexpr Native native() const noexcept { return native_; }

private:
    Native native_;
};

enum class Stream { Input, Output, Error };
Handle standard(Stream stream) noexcept;

// An open file, closed when destroyed.
class File {
public:
    File() noexcept = default;
    explicit File(Handle::Native native) noexcept : native_(native) {}
    File(File&& other) noexcept : native_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const noexcept { return native_ != INVALID; }
    Handle handle() const noexcept { return Handle(native_); }
    // Closes now and reports the failure, for a file that was written.
    std::expected<void, SystemError> close() noexcept;
    Handle::Native release() noexcept;

    static constexpr Handle::Native INVALID = -1;

private:
    Handle::Native native_ = INVALID;
};

// Opens a file for reading: in binary mode, not inherited by child processes, never becoming the
// controlling terminal.
std::expected<File, SystemError> open_for_reading(std::string_view path) noexcept;

enum class OnInterrupt { Retry, Fail };

// One read of at most into.size() bytes; 0 at the end of the file. A short read is normal.
std::expected<std::size_t, SystemError> read(Handle handle, std::span<std::uint8_t> into,
                                             OnInterrupt interrupt = OnInterrupt::Retry) noexcept;

// One write of at most bytes.size() bytes; how many were written (0 only for no bytes, or where
// the system made no progress).
std::expected<std::size_t, SystemError> write_some(Handle handle,
                                                   std::span<const std::uint8_t> bytes) noexcept;

// Writes every byte, or fails.
std::expected<void, SystemError> write_all(Handle handle,
                                           std::span<const std::uint8_t> bytes) noexcept;

// Writes the pieces as one line with one system call where the system has one, allocating
// nothing (for a failure line when memory has run out); false when not all was written.
bool write_pieces(Handle handle, std::span<const std::string_view> pieces) noexcept;

// Whether the error says that the handle is not open for this (a descriptor opened for reading
// only, or not open at all).
bool is_bad_handle(SystemError error) noexcept;

// The file's size, only a hint for reserving memory: unknown for a pipe or a terminal, and a
// file may change while it is read.
std::optional<std::uint64_t> size_hint(Handle handle) noexcept;

// What a file or a path is, for the checks made before anything is read or written.
enum class FileKind { Missing, Regular, Directory, Other };  // Other: a device, FIFO, socket...
FileKind kind_of(Handle handle) noexcept;
// Follows symbolic links: a link to a device is a device, a dangling link is Missing.
std::expected<FileKind, SystemError> kind_of(std::string_view path) noexcept;

// Whether two paths name the same entry of the same directory (so that writing both would leave
// one file); paths whose directory does not exist are compared by their text.
bool same_target(std::string_view first, std::string_view second) noexcept;

// Up to into.size() bytes from the start of `path` when it is a regular file, without moving any
// shared position; nothing for any other kind of file (a pipe's bytes are never taken).
std::optional<std::size_t> read_start_of_regular_file(std::string_view path,
                                                      std::span<std::uint8_t> into) noexcept;

// Whether the file (a secret key) can be read or written by others than its owner.
bool readable_by_others(Handle handle) noexcept;

// The permission bits of a regular file as POSIX writes them (0644), for the messages about
// a secret key that others can read; nothing for another kind of file (a pipe) or a system
// without them.
std::optional<std::uint32_t> permission_bits(Handle handle) noexcept;

// ---- Atomic output ----

// Who may read and write a new file:
//   - Public: the system's default for new files (on POSIX 0666 less the umask), or the replaced
//     file's own permissions when it exists;
//   - Published: everyone reads, only the owner writes (on POSIX 0644 less the umask): a public
//     key, a signature;
//   - Secret: the owner alone (0600), whatever the umask.
enum class Access { Public, Published, Secret };

// A new file being written beside its target, invisible under the target's name until the group
// it belongs to is committed: an unnamed file where the system has them, else a short hidden
// name in the target's directory (so that the target's name may have any legal length). A pending
// file that is destroyed uncommitted leaves nothing behind, and so does a terminating signal
// (every temporary name is in one registry that the signal handler removes).
class PendingFile {
public:
    static std::expected<PendingFile, SystemError> create(std::string_view target,
                                                          Access access) noexcept;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    std::expected<void, SystemError> write(std::span<const std::uint8_t> bytes) noexcept;
    const std::string& target() const noexcept;

    struct State;  // the implementation's

private:
    explicit PendingFile(std::unique_ptr<State> state) noexcept;
    friend struct CommitAccess;
    std::unique_ptr<State> state_;
};

enum class Replace { No, Yes };

// Why a commit failed: the target it failed on (an index into the group) and the error. With
// Replace::No, an existing target fails with exists_error() and nothing is replaced.
struct CommitFailure {
    std::size_t index;
    SystemError error;
    // The files are in place, only the directory sync failed: they may not survive a crash.
    bool in_place = false;
};

// Syncs every file of the group to the disk, then puts them in place under their targets, all or
// nothing: a failure leaves every target as it was. Writers of the same targets are serialised, so
// that concurrent groups leave one whole group, never a mixture. Each target directory is synced
// after the renames; a file system that cannot sync a directory (EINVAL) keeps the renames in its
// own way, and that is no failure.
std::expected<void, CommitFailure> commit(std::span<PendingFile> group, Replace replace) noexcept;

// ---- Locks ----

// Why a lock was not taken: its file could not be opened or created, it is not a regular file
// (a link, a FIFO, a device or a directory of that name), or the lock itself failed.
struct LockFailure {
    enum class Kind { Open, NotRegular, Lock } kind;
    SystemError error{};
};

// Opens `path`, creating it when missing, and takes an exclusive lock on it, waiting while
// another process holds one; the lock lasts while the File is open, and ends with the process.
// A link is not followed and a FIFO not waited on. The file is left in place afterwards:
// removing it would let two processes lock two files of one name.
std::expected<File, LockFailure> lock_file(std::string_view path) noexcept;

// ---- Process ----

// Makes sure the standard handles are open, opening the null device for each closed one, so that
// no file the run opens takes one of their places. False when that cannot be done.
bool open_standard_handles() noexcept;

// A write to a closed pipe or beyond the file size limit fails with an error instead of ending the
// process.
void report_failed_writes() noexcept;

// Both of the above, and every terminating signal removes the pending files and restores the
// terminal before the process ends of it. False when the standard handles cannot be made open.
bool start_program() noexcept;

// Keeps the process's memory (a secret key, a passphrase) out of core files and away from
// debuggers of the same user.
void keep_out_of_core_dumps() noexcept;

// ---- Terminal ----

enum class TerminalError { NoTerminal, TooLong, ReadFailed };

// Shows `prompt` on the controlling terminal and reads one line with echo off into `into`, which
// the caller owns (and wipes); returns its length, without the line end. Echo stays off when the
// job is stopped and continued (the shell turns it on meanwhile), and the prompt says so when it
// is resumed. The terminal's mode is restored on return and on a terminating signal.
std::expected<std::size_t, TerminalError> read_hidden_line(std::string_view prompt,
                                                           std::span<char> into) noexcept;

}  // namespace quillgate::program::platform
