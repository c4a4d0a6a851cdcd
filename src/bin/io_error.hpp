// IoError: an operating-system I/O error as the tool reports it on its "Error: " line: an errno
// value, a bare kind, or a kind with a message; each with a debug form and a display form.
//
//   IoError::from_os(2).debug()    Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   IoError::from_os(2).display()  No such file or directory (os error 2)
//   IoError::from_kind(IoErrorKind::OutOfMemory).debug()  Kind(OutOfMemory)
//   IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8").debug()
//                                  Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quillgate::tool {

// The 42 kinds, in their documented order.
enum class IoErrorKind : std::uint8_t {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    QuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    InProgress,
    Other,
    Uncategorized,
};

struct ErrnoKind {
    int code;
    IoErrorKind kind;
};

// ESTALE and EDQUOT are POSIX's; Windows' C library has neither, and no error of the Windows
// platform stands for them (a full quota reads as ENOSPC there), so their entries take a value
// that no errno has.
#if defined(ESTALE) && defined(EDQUOT)
inline constexpr int ERRNO_STALE = ESTALE;
inline constexpr int ERRNO_QUOTA = EDQUOT;
#else
inline constexpr int ERRNO_STALE = -2;
inline constexpr int ERRNO_QUOTA = -3;
#endif

// The errno values that have a kind of their own; every other value is Uncategorized.
inline constexpr auto ERRNO_KINDS = std::to_array<ErrnoKind>({
    {EPERM, IoErrorKind::PermissionDenied},
    {ENOENT, IoErrorKind::NotFound},
    {EINTR, IoErrorKind::Interrupted},
    {E2BIG, IoErrorKind::ArgumentListTooLong},
    {EAGAIN, IoErrorKind::WouldBlock},
    {ENOMEM, IoErrorKind::OutOfMemory},
    {EACCES, IoErrorKind::PermissionDenied},
    {EBUSY, IoErrorKind::ResourceBusy},
    {EEXIST, IoErrorKind::AlreadyExists},
    {EXDEV, IoErrorKind::CrossesDevices},
    {ENOTDIR, IoErrorKind::NotADirectory},
    {EISDIR, IoErrorKind::IsADirectory},
    {EINVAL, IoErrorKind::InvalidInput},
    {ETXTBSY, IoErrorKind::ExecutableFileBusy},
    {EFBIG, IoErrorKind::FileTooLarge},
    {ENOSPC, IoErrorKind::StorageFull},
    {ESPIPE, IoErrorKind::NotSeekable},
    {EROFS, IoErrorKind::ReadOnlyFilesystem},
    {EMLINK, IoErrorKind::TooManyLinks},
    {EPIPE, IoErrorKind::BrokenPipe},
    {EDEADLK, IoErrorKind::Deadlock},
    {ENAMETOOLONG, IoErrorKind::InvalidFilename},
    {ENOSYS, IoErrorKind::Unsupported},
    {ENOTEMPTY, IoErrorKind::DirectoryNotEmpty},
    {ELOOP, IoErrorKind::FilesystemLoop},
    {EOPNOTSUPP, IoErrorKind::Unsupported},
    {EADDRINUSE, IoErrorKind::AddrInUse},
    {EADDRNOTAVAIL, IoErrorKind::AddrNotAvailable},
    {ENETDOWN, IoErrorKind::NetworkDown},
    {ENETUNREACH, IoErrorKind::NetworkUnreachable},
    {ECONNABORTED, IoErrorKind::ConnectionAborted},
    {ECONNRESET, IoErrorKind::ConnectionReset},
    {ENOTCONN, IoErrorKind::NotConnected},
    {ETIMEDOUT, IoErrorKind::TimedOut},
    {ECONNREFUSED, IoErrorKind::ConnectionRefused},
    {EHOSTUNREACH, IoErrorKind::HostUnreachable},
    {EINPROGRESS, IoErrorKind::InProgress},
    {ERRNO_STALE, IoErrorKind::StaleNetworkFileHandle},
    {ERRNO_QUOTA, IoErrorKind::QuotaExceeded},
});

// "NotFound", "PermissionDenied", ...: the kind's name as the debug forms show it.
std::string_view io_error_kind_name(IoErrorKind kind) noexcept;
// The kind ERRNO_KINDS gives `code`, else Uncategorized.
IoErrorKind io_error_kind_from_errno(int code) noexcept;

// A text in double quotes with the escapes of the debug form (\" \\ \t \r \n \0, \u{x} for
// characters that are not printable); bytes that are not UTF-8 show as U+FFFD.
std::string debug_quoted(std::string_view text);

// A small value: making, copying and comparing one allocates nothing and cannot fail.
class IoError {
public:
    // The most bytes of message that an IoError keeps.
    static constexpr std::size_t MESSAGE_CAPACITY = 120;

    static IoError from_os(int code) noexcept { return IoError(Os{code}); }
    static IoError from_kind(IoErrorKind kind) noexcept { return IoError(Simple{kind}); }
    // Copies `message`. A message longer than MESSAGE_CAPACITY bytes is cut to the longest
    // prefix that fits and does not end inside a UTF-8 sequence.
    static IoError with_message(IoErrorKind kind, std::string_view message) noexcept;

    IoErrorKind kind() const noexcept;
    // The errno value for an OS error, else -1.
    int raw_os_error() const noexcept;
    // The message given to with_message (as kept); empty for the other two forms.
    std::string_view message() const& noexcept;
    std::string_view message() const&& = delete;

    // Both build a new string, and so throw std::bad_alloc when memory runs out.
    std::string debug()
        const;  // Os { code: 2, kind: NotFound, message: "..." } | Kind(..) | Error { .. }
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
    // The bytes behind `length` are always zero, so that comparing whole arrays compares the
    // messages.
    struct Custom {
        IoErrorKind kind;
        std::uint8_t length;
        std::array<char, MESSAGE_CAPACITY> text;
        friend bool operator==(const Custom&, const Custom&) = default;
    };
    static_assert(MESSAGE_CAPACITY <= 255, "the length is kept in one byte");
    using Repr = std::variant<Os, Simple, Custom>;
    explicit IoError(Repr repr) noexcept : repr_(repr) {}
    Repr repr_;
};

}  // namespace quillgate::tool
