// IoError: an operating-system I/O error as the tool reports it, and as an Error of kind IoError
// carries it: an errno value, a bare kind, or a kind with a fixed message; each with a debug form
// (shown on the tool's "Error: " line) and a display form.
//
//   IoError::from_os(2).debug()    Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   IoError::from_os(2).display()  No such file or directory (os error 2)
//   IoError::from_kind(IoErrorKind::OutOfMemory).debug()  Kind(OutOfMemory)
//   IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8").debug()
//                                  Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quillgate {

// The 42 kinds, in their documented order.
enum class IoErrorKind : std::uint8_t {
    NotFound, PermissionDenied, ConnectionRefused, ConnectionReset, HostUnreachable,
    NetworkUnreachable, ConnectionAborted, NotConnected, AddrInUse, AddrNotAvailable,
    NetworkDown, BrokenPipe, AlreadyExists, WouldBlock, NotADirectory, IsADirectory,
    DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop, StaleNetworkFileHandle,
    InvalidInput, InvalidData, TimedOut, WriteZero, StorageFull, NotSeekable, QuotaExceeded,
    FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock, CrossesDevices, TooManyLinks,
    InvalidFilename, ArgumentListTooLong, Interrupted, Unsupported, UnexpectedEof,
    OutOfMemory, InProgress, Other, Uncategorized,
};

// "NotFound", "PermissionDenied", ...: the kind's name as the debug forms show it.
std::string_view io_error_kind_name(IoErrorKind kind) noexcept;
// ENOENT gives NotFound, EACCES PermissionDenied, ...; an errno value without a kind of its own
// gives Uncategorized.
IoErrorKind io_error_kind_from_errno(int code) noexcept;

// A text in double quotes with the escapes of the debug form (\" \\ \t \r \n \0, \u{x} for
// characters that are not printable).
std::string debug_quoted(std::string_view text);

// A small value that owns nothing: copy it freely.
class IoError {
public:
    static IoError from_os(int code) noexcept { return IoError(Os{code}); }
    static IoError from_kind(IoErrorKind kind) noexcept { return IoError(Simple{kind}); }
    // `message` must outlive the error: only fixed texts are used.
    static IoError with_message(IoErrorKind kind, std::string_view message) noexcept {
        return IoError(Custom{kind, message});
    }

    IoErrorKind kind() const noexcept;
    // The errno value for an OS error, else -1.
    int raw_os_error() const noexcept;

    std::string debug() const;    // Os { code: 2, kind: NotFound, message: "..." } | Kind(..) | Error { .. }
    std::string display() const;  // "No such file or directory (os error 2)" | the message

    friend bool operator==(const IoError&, const IoError&) = default;

private:
    struct Os {
        int code;
        friend bool operator==(const Os&, const Os&) = default;
    };
    struct Simple {
        IoErrorKind kind;
        friend bool operator==(const Simple&, const Simple&) = default;
    };
    struct Custom {
        IoErrorKind kind;
        std::string_view message;
        friend bool operator==(const Custom&, const Custom&) = default;
    };
    using Repr = std::variant<Os, Simple, Custom>;
    explicit IoError(Repr repr) noexcept : repr_(repr) {}
    Repr repr_;
};

// The C library's text for an errno value (strerror_r, 128-byte buffer, invalid UTF-8 replaced).
std::string os_error_message(int code);

}  // namespace quillgate
