// The platform interface on Windows. Paths cross the Win32 interface in UTF-16 (the W
// functions); files are opened by handle, so no C run-time text mode can change a byte; a
// handle is never inherited (no SECURITY_ATTRIBUTES asks for it). A system error is kept as
// its errno counterpart, so that the programs name and describe it as on Linux.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/win32_text.hpp"
#include "program/platform.hpp"

namespace quillgate::program::platform {

// ---- Errors and handles ----

namespace {

HANDLE native_of(Handle handle) noexcept { return reinterpret_cast<HANDLE>(handle.native()); }
Handle::Native value_of(HANDLE handle) noexcept { return reinterpret_cast<Handle::Native>(handle); }
SystemError from_win32(DWORD code) noexcept { return {win32::errno_from_win32(code)}; }
SystemError last_error() noexcept { return from_win32(::GetLastError()); }

// The UTF-16 form of a path; a path that is not UTF-8 names no file.
std::expected<std::wstring, SystemError> wide_path(std::string_view path) noexcept {
    try {
        auto wide = win32::wide_from_utf8(path);
        if (!wide) return std::unexpected(SystemError{EILSEQ});
        // An embedded NUL would cut the name short and name another file.
        if (wide->find(L'\0') != std::wstring::npos) return std::unexpected(SystemError{EINVAL});
        return std::move(*wide);
    } catch (...) {
        return std::unexpected(SystemError{ENOMEM});
    }
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opened with FILE_FLAG_BACKUP_SEMANTICS, so that a directory opens too and is told apart by
// what it is, as on Linux, rather than by a refusal.
HANDLE open_existing(const std::wstring& path, DWORD access) noexcept {
    return ::CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_directory(HANDLE handle) noexcept {
    BY_HANDLE_FILE_INFORMATION information{};
    return ::GetFileInformationByHandle(handle, &information) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_separator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

}  // namespace

std::string_view path_separators() noexcept { return "\\/"; }

Handle standard(Stream stream) noexcept {
    switch (stream) {
        case Stream::Input: return Handle(value_of(::GetStdHandle(STD_INPUT_HANDLE)));
        case Stream::Output: return Handle(value_of(::GetStdHandle(STD_OUTPUT_HANDLE)));
        case Stream::Error: break;
    }
    return Handle(value_of(::GetStdHandle(STD_ERROR_HANDLE)));
}

File& File::operator=(File&& other) noexcept {
    std::swap(native_, other.native_);
    return *this;
}

File::~File() {
    if (is_open()) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

std::expected<void, SystemError> File::close() noexcept {
    const Handle::Native native = release();
    if (native != INVALID && !::CloseHandle(reinterpret_cast<HANDLE>(native)))
        return std::unexpected(last_error());
    return {};
}

Handle::Native File::release() noexcept { return std::exchange(native_, INVALID); }

// A name that opens a character device is refused: NUL reads as an empty file and CON waits for
// the console, and under Wine a Unix path such as /dev/stdin opens the Wine server's own device,
// which reads as empty whatever the program's standard input holds. A signature over the empty
// payload would then verify. Standard input is "-".
std::expected<File, SystemError> open_for_reading(std::string_view path) noexcept {
    const auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    File file(value_of(open_existing(*wide, GENERIC_READ)));
    if (!file.is_open()) return std::unexpected(last_error());
    if (::GetFileType(native_of(file.handle())) == FILE_TYPE_CHAR)
        return std::unexpected(SystemError{ENODEV});
    return file;
}

std::expected<std::size_t, SystemError> read(Handle handle, std::span<std::uint8_t> into,
                                             OnInterrupt) noexcept {
    // One ReadFile takes at most 4 GiB - 1.
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(into.size(), 0x7FFFF000));
    DWORD count = 0;
    if (::ReadFile(native_of(handle), into.data(), size, &count, nullptr)) return count;
    const DWORD code = ::GetLastError();
    // The writer of a pipe closed it: the end of its data, as a read of 0 bytes on Linux.
    if (code == ERROR_BROKEN_PIPE) return 0;
    // A directory opens, and then cannot be read: the error Linux gives for it.
    if (is_directory(native_of(handle))) return std::unexpected(SystemError{EISDIR});
    return std::unexpected(from_win32(code));
}

std::expected<std::size_t, SystemError> write_some(Handle handle,
                                                   std::span<const std::uint8_t> bytes) noexcept {
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 0x7FFFF000));
    DWORD written = 0;
    if (!::WriteFile(native_of(handle), bytes.data(), size, &written, nullptr))
        return std::unexpected(last_error());
    return written;
}

// A handle without write access fails with ERROR_ACCESS_DENIED, and one that is not open with
// ERROR_INVALID_HANDLE (EBADF).

std::optional<std::uint64_t> size_hint(Handle handle) noexcept {
    if (::GetFileType(native_of(handle)) != FILE_TYPE_DISK) return std::nullopt;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(native_of(handle), &size) || size.QuadPart <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

FileKind kind_of(Handle handle) noexcept {
    if (::GetFileType(native_of(handle)) != FILE_TYPE_DISK) return FileKind::Other;
    return is_directory(native_of(handle)) ? FileKind::Directory : FileKind::Regular;
}

// Opened rather than looked up by its attributes: the reserved names (NUL, CON, COM1...) have
// attributes like a file's in every directory, and only the open handle says it is a device.
std::expected<FileKind, SystemError> kind_of(std::string_view path) noexcept {
    const auto wide = wide_path(path);
    if (!wide) return std::unexpected(wide.error());
    const File file(value_of(open_existing(*wide, 0)));
    if (!file.is_open()) {
        const SystemError error = last_error();
        if (error.code == ENOENT) return FileKind::Missing;
        return std::unexpected(error);
    }
    return kind_of(file.handle());
}

namespace {

// The directory part and the name of a path; "." for a name alone.
std::pair<std::wstring, std::wstring> split_path(const std::wstring& path) {
    std::size_t last = std::wstring::npos;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (is_separator(path[i])) last = i;
    }
    // A drive-relative name (C:name) lies in the drive's current directory.
    if (last == std::wstring::npos && path.size() >= 2 && path[1] == L':') {
        return {path.substr(0, 2) + L".", path.substr(2)};
    }
    if (last == std::wstring::npos) return {L".", path};
    std::wstring directory = path.substr(0, last + 1);
    // Keep a root (\ or C:\) as it is; drop the separator after any other directory.
    const bool root = last == 0 || (last == 2 && path[1] == L':');
    if (!root) directory.pop_back();
    return {directory, path.substr(last + 1)};
}

struct FileIdentity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> identity_of(const std::wstring& path) noexcept {
    const File file(value_of(open_existing(path, 0)));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.is_open() || !::GetFileInformationByHandle(native_of(file.handle()), &information))
        return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                        information.nFileIndexLow};
}

// Names in a directory are compared without regard to case, as the file system does.
bool same_name(const std::wstring& a, const std::wstring& b) noexcept {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool same_target(std::string_view first, std::string_view second) noexcept {
    try {
        const auto first_wide = wide_path(first);
        const auto second_wide = wide_path(second);
        if (!first_wide || !second_wide) return first == second;
        const auto [first_directory, first_name] = split_path(*first_wide);
        const auto [second_directory, second_name] = split_path(*second_wide);
        if (!same_name(first_name, second_name)) return false;
        const auto a = identity_of(first_directory);
        const auto b = identity_of(second_directory);
        if (!a || !b) return same_name(first_directory, second_directory);
        return *a == *b;
    } catch (...) {
        return first == second;
    }
}

std::optional<std::size_t> read_start_of_regular_file(std::string_view path,
                                                      std::span<std::uint8_t> into) noexcept {
    const auto wide = wide_path(path);
    if (!wide) return std::nullopt;
    const File file(value_of(open_existing(*wide, GENERIC_READ)));
    if (!file.is_open() || kind_of(file.handle()) != FileKind::Regular) return std::nullopt;
    const auto count = read(file.handle(), into);
    if (!count) return std::nullopt;
    return *count;
}

// Windows grants access by access control lists, which a new file inherits from its directory;
// there are no permission bits to read. Signing, the one user of this, is not built here.
bool readable_by_others(Handle) noexcept { return false; }

// ---- The registry of what Ctrl-C, Ctrl-Break or a closed console must undo ----
//
// The console control handler runs on a thread of its own, while the program goes on: the
// registry is guarded by a lock, and the handler takes it and keeps it, so that nothing is
// registered or put in place after it has looked. It removes every temporary file and takes
// back the targets of a group that was being put in place, newest first, then lets the process
// end as it would have.

namespace {

enum class Undo : unsigned char { RemoveTemporary, RemovePlaced, RestoreBackup };

struct Entry {
    int id;
    Undo undo;
    std::wstring name;    // the temporary, the placed target, or the backup
    std::wstring target;  // for RestoreBackup
};

class Registry {
public:
    Registry() noexcept { ::InitializeCriticalSection(&lock_); }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // -1 when memory ran out: the caller then does without the entry.
    int add(Undo undo, const std::wstring& name, const std::wstring& target = {}) noexcept {
        const Locked locked(lock_);
        try {
            entries_.push_back(Entry{++last_id_, undo, name, target});
            return last_id_;
        } catch (...) {
            return -1;
        }
    }

    void drop(int id) noexcept {
        if (id < 0) return;
        const Locked locked(lock_);
        std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
    }

    // For the handler: never returns the lock.
    void undo_all() noexcept {
        ::EnterCriticalSection(&lock_);
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
            switch (entry->undo) {
                case Undo::RemoveTemporary:
                case Undo::RemovePlaced: ::DeleteFileW(entry->name.c_str()); break;
                case Undo::RestoreBackup:
                    ::MoveFileExW(entry->name.c_str(), entry->target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
                    break;
            }
        }
        entries_.clear();
    }

    // Held while a group is put in place, so that the handler sees a group before or after a
    // step, never inside one.
    class Locked {
    public:
        explicit Locked(CRITICAL_SECTION& lock) noexcept : lock_(lock) {
            ::EnterCriticalSection(&lock_);
        }
        ~Locked() { ::LeaveCriticalSection(&lock_); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        CRITICAL_SECTION& lock_;
    };
    CRITICAL_SECTION& lock() noexcept { return lock_; }

private:
    CRITICAL_SECTION lock_;
    std::vector<Entry> entries_;
    int last_id_ = 0;
};

Registry& registry() noexcept {
    static Registry instance;
    return instance;
}

// Ends the process itself, with the status Windows' own handler gives (STATUS_CONTROL_C_EXIT):
// Wine's own handler ends it with status 0, which a caller would take for a verified run. Nothing
// else runs after the undo: the handler keeps the registry, and the program's thread may hold any
// other lock.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            registry().undo_all();
            ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
            return TRUE;
        default: return FALSE;
    }
}

// Makes `stream` a usable handle: one that is missing gets the null device in its place.
bool ensure_standard(DWORD which, DWORD access) noexcept {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return true;
    const HANDLE null_device = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE) return false;
    return ::SetStdHandle(which, null_device) != 0;
}

}  // namespace

bool open_standard_handles() noexcept {
    if (!ensure_standard(STD_INPUT_HANDLE, GENERIC_READ) ||
        !ensure_standard(STD_OUTPUT_HANDLE, GENERIC_WRITE) ||
        !ensure_standard(STD_ERROR_HANDLE, GENERIC_WRITE)) {
        return false;
    }
    // The programs write through the handles; the C run time's descriptors are put in binary
    // mode too, so that nothing that reaches them gains a carriage return or stops at a ^Z.
    for (int fd = 0; fd <= 2; ++fd) (void)::_setmode(fd, _O_BINARY);
    return true;
}

// Windows has no signal for a closed pipe or a size limit: such a write fails with its error.
void report_failed_writes() noexcept {}

bool start_program() noexcept {
    if (!open_standard_handles()) return false;
    (void)registry();
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
    return true;
}

// Windows writes no core file of a process unless the system is set up to (Windows Error
// Reporting's local dumps), and another user's debugger needs rights that are checked there.
void keep_out_of_core_dumps() noexcept {}

// ---- Pending files ----

struct PendingFile::State {
    std::string target;
    std::wstring target_path;
    std::wstring directory;
    std::wstring temporary;  // empty once put in place
    File file;
    int entry = -1;

    ~State() {
        file = File();
        if (temporary.empty()) return;
        ::DeleteFileW(temporary.c_str());
        registry().drop(entry);
    }
};

}  // namespace quillgate::program::platform

// The system's random generator (RtlGenRandom), exported by ADVAPI32 under this name.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace quillgate::program::platform {

namespace {

// A short name that no file of the directory has yet: a dot, the program's initials and 16
// random hexadecimal digits.
std::wstring hidden_name() {
    std::array<std::uint8_t, 8> random{};
    if (!SystemFunction036(random.data(), static_cast<ULONG>(random.size()))) {
        // Only unlikely to be taken: the exclusive creation catches the rest.
        LARGE_INTEGER now{};
        ::QueryPerformanceCounter(&now);
        const std::uint64_t mixed = static_cast<std::uint64_t>(now.QuadPart) ^
                                    (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32);
        std::memcpy(random.data(), &mixed, random.size());
    }
    constexpr std::wstring_view HEX = L"0123456789abcdef";
    std::wstring name = L".qg-";
    for (const std::uint8_t byte : random) {
        name += HEX[byte >> 4];
        name += HEX[byte & 0x0F];
    }
    return name;
}

std::wstring in_directory(const std::wstring& directory, const std::wstring& name) {
    if (directory.empty() || is_separator(directory.back()) || directory.back() == L':')
        return directory + name;
    return directory + L'\\' + name;
}

}  // namespace

PendingFile::PendingFile(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
PendingFile::PendingFile(PendingFile&& other) noexcept = default;
PendingFile& PendingFile::operator=(PendingFile&& other) noexcept = default;
PendingFile::~PendingFile() = default;
const std::string& PendingFile::target() const noexcept { return state_->target; }

// Access::Secret has no permission bits to set on Windows: a new file takes its directory's
// access control list, whichever the access asked for.
std::expected<PendingFile, SystemError> PendingFile::create(std::string_view target,
                                                            Access) noexcept {
    try {
        auto state = std::make_unique<State>();
        State& s = *state;
        s.target.assign(target);
        auto wide = wide_path(target);
        if (!wide) return std::unexpected(wide.error());
        s.target_path = std::move(*wide);
        std::wstring name;
        std::tie(s.directory, name) = split_path(s.target_path);
        if (name.empty() || name == L"." || name == L"..")
            return std::unexpected(SystemError{EISDIR});
        const File directory(value_of(open_existing(s.directory, 0)));
        if (!directory.is_open()) return std::unexpected(last_error());
        if (!is_directory(native_of(directory.handle())))
            return std::unexpected(SystemError{ENOTDIR});

        for (int attempt = 0; attempt < 8; ++attempt) {
            std::wstring temporary = in_directory(s.directory, hidden_name());
            const int entry = registry().add(Undo::RemoveTemporary, temporary);
            if (entry < 0) return std::unexpected(SystemError{ENOMEM});
            // Shared for deletion only, so that the console handler can remove it while it is open.
            const HANDLE handle =
                ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                s.file = File(value_of(handle));
                s.temporary = std::move(temporary);
                s.entry = entry;
                return PendingFile(std::move(state));
            }
            const DWORD code = ::GetLastError();
            registry().drop(entry);
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
                return std::unexpected(from_win32(code));
        }
        return std::unexpected(SystemError{EEXIST});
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

// The writers of one directory take turns: a named mutex per directory, held while a group is
// put in place, taken in the order of the names so that two groups cannot wait for each other.
class DirectoryLocks {
public:
    explicit DirectoryLocks(const std::vector<std::wstring>& directories) {
        std::vector<std::wstring> names;
        for (const std::wstring& directory : directories) names.push_back(mutex_name(directory));
        std::ranges::sort(names);
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const std::wstring& name : names) {
            const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
            if (mutex == nullptr) continue;  // without the lock, the group is all or nothing only
            const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
            if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
                ::CloseHandle(mutex);
                continue;
            }
            held_.push_back(mutex);
        }
    }
    ~DirectoryLocks() {
        for (const HANDLE mutex : held_) {
            ::ReleaseMutex(mutex);
            ::CloseHandle(mutex);
        }
    }
    DirectoryLocks(const DirectoryLocks&) = delete;
    DirectoryLocks& operator=(const DirectoryLocks&) = delete;

private:
    // The directory's full path, without regard to case, hashed (FNV-1a) into a short name.
    static std::wstring mutex_name(const std::wstring& directory) {
        std::wstring full(MAX_PATH, L'\0');
        DWORD length = ::GetFullPathNameW(directory.c_str(), static_cast<DWORD>(full.size()),
                                          full.data(), nullptr);
        if (length > full.size()) {
            full.resize(length);
            length = ::GetFullPathNameW(directory.c_str(), length, full.data(), nullptr);
        }
        full.resize(length <= full.size() ? length : 0);
        if (full.empty()) full = directory;
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (wchar_t c : full) {
            if (c == L'/') c = L'\\';
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
            hash = (hash ^ static_cast<std::uint16_t>(c)) * 0x100000001b3u;
        }
        constexpr std::wstring_view HEX = L"0123456789abcdef";
        std::wstring name = L"Local\\quillgate-output-";
        for (int shift = 60; shift >= 0; shift -= 4) name += HEX[(hash >> shift) & 0x0F];
        return name;
    }

    std::vector<HANDLE> held_;
};

struct Placed {
    std::wstring target;
    std::wstring backup;  // the old file under a hidden name; empty where there was none
    int entry = -1;
};

bool exists(const std::wstring& path) noexcept {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void take_back(const Placed& placed) noexcept {
    if (placed.backup.empty()) {
        ::DeleteFileW(placed.target.c_str());
    } else {
        ::MoveFileExW(placed.backup.c_str(), placed.target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
}

// Puts one file in place; on failure the error says why and nothing of this target changed.
// The move is made with write-through: it returns once it is on the disk, which on Windows
// takes the place of a directory's sync.
// A group of one replaces its target in one step (MOVEFILE_REPLACE_EXISTING): there is nothing
// else to take back.
std::expected<void, SystemError> place(PendingFile::State& s, Replace replace, bool alone,
                                       Placed& placed) {
    placed.target = s.target_path;
    if (replace == Replace::Yes && alone) {
        if (!::MoveFileExW(s.temporary.c_str(), s.target_path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return std::unexpected(last_error());
        registry().drop(s.entry);
        s.entry = -1;
        s.temporary.clear();
        return {};
    }
    if (replace == Replace::Yes && exists(s.target_path)) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::wstring backup = in_directory(s.directory, hidden_name());
            if (::MoveFileExW(s.target_path.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) {
                placed.backup = std::move(backup);
                break;
            }
            const DWORD code = ::GetLastError();
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
                return std::unexpected(from_win32(code));
        }
        if (placed.backup.empty()) return std::unexpected(SystemError{EEXIST});
    }
    const int entry = placed.backup.empty()
                          ? registry().add(Undo::RemovePlaced, s.target_path)
                          : registry().add(Undo::RestoreBackup, placed.backup, s.target_path);
    if (!::MoveFileExW(s.temporary.c_str(), s.target_path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const SystemError error = last_error();
        registry().drop(entry);
        if (!placed.backup.empty()) {
            ::MoveFileExW(placed.backup.c_str(), s.target_path.c_str(), MOVEFILE_WRITE_THROUGH);
        }
        return std::unexpected(error);
    }
    registry().drop(s.entry);
    s.entry = -1;
    s.temporary.clear();
    placed.entry = entry;
    return {};
}

}  // namespace

std::expected<void, CommitFailure> commit(std::span<PendingFile> group, Replace replace) noexcept {
    try {
        // Everything that can fail without changing a target comes first: the data on the disk,
        // and the handles closed (a file open for writing cannot be moved over another).
        std::vector<std::wstring> directories;
        for (std::size_t i = 0; i < group.size(); ++i) {
            PendingFile::State& s = CommitAccess::state(group[i]);
            if (!::FlushFileBuffers(native_of(s.file.handle())))
                return std::unexpected(CommitFailure{i, last_error()});
            if (auto closed = s.file.close(); !closed)
                return std::unexpected(CommitFailure{i, closed.error()});
            directories.push_back(s.directory);
        }
        const DirectoryLocks locks(directories);
        if (replace == Replace::No) {
            for (std::size_t i = 0; i < group.size(); ++i) {
                if (exists(CommitAccess::state(group[i]).target_path))
                    return std::unexpected(CommitFailure{i, exists_error()});
            }
        }
        std::vector<Placed> placed(group.size());
        const Registry::Locked locked(registry().lock());
        for (std::size_t i = 0; i < group.size(); ++i) {
            auto done = place(CommitAccess::state(group[i]), replace, group.size() == 1, placed[i]);
            if (done) continue;
            for (std::size_t j = i; j-- > 0;) {
                take_back(placed[j]);
                registry().drop(placed[j].entry);
            }
            return std::unexpected(CommitFailure{i, done.error()});
        }
        for (const Placed& p : placed) {
            if (!p.backup.empty()) ::DeleteFileW(p.backup.c_str());
            registry().drop(p.entry);
        }
        return {};
    } catch (...) {
        return std::unexpected(CommitFailure{0, {ENOMEM}});
    }
}

// ---- Locks ----

std::expected<File, LockFailure> lock_file(std::string_view path) noexcept {
    const auto wide = wide_path(path);
    if (!wide) return std::unexpected(LockFailure{LockFailure::Kind::Open, wide.error()});
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened as itself, and refused below.
    File file(
        value_of(::CreateFileW(wide->c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
    if (!file.is_open()) {
        const DWORD code = ::GetLastError();
        // A directory of that name cannot be opened without backup semantics.
        if (code == ERROR_ACCESS_DENIED) {
            const DWORD attributes = ::GetFileAttributesW(wide->c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return std::unexpected(LockFailure{LockFailure::Kind::NotRegular, {}});
        }
        return std::unexpected(LockFailure{LockFailure::Kind::Open, from_win32(code)});
    }
    const HANDLE handle = native_of(file.handle());
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(handle, &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::unexpected(LockFailure{LockFailure::Kind::NotRegular, {}});
    // The whole range a lock can cover; a handle opened without overlapped I/O waits here.
    OVERLAPPED at{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at))
        return std::unexpected(LockFailure{LockFailure::Kind::Lock, last_error()});
    return file;
}

// ---- Terminal ----

// The console's own input and output (CONIN$, CONOUT$), with echo off while the line is read.
std::expected<std::size_t, TerminalError> read_hidden_line(std::string_view prompt,
                                                           std::span<char> into) noexcept {
    const File input(value_of(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr)));
    const File output(value_of(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr)));
    DWORD mode = 0;
    if (!input.is_open() || !output.is_open() ||
        !::GetConsoleMode(native_of(input.handle()), &mode))
        return std::unexpected(TerminalError::NoTerminal);
    ::SetConsoleMode(native_of(input.handle()), mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    (void)write_all(output.handle(),
                    std::span(reinterpret_cast<const std::uint8_t*>(prompt.data()), prompt.size()));
    std::size_t length = 0;
    bool too_long = false;
    bool failed = false;
    for (;;) {
        char c = 0;
        DWORD count = 0;
        if (!::ReadFile(native_of(input.handle()), &c, 1, &count, nullptr)) {
            failed = true;
            break;
        }
        if (count == 0 || c == '\n') break;
        if (length == into.size()) {
            too_long = true;
            continue;
        }
        into[length++] = c;
    }
    ::SetConsoleMode(native_of(input.handle()), mode);
    (void)write_all(output.handle(), std::span(reinterpret_cast<const std::uint8_t*>("\r\n"), 2));
    if (failed) return std::unexpected(TerminalError::ReadFailed);
    if (too_long) return std::unexpected(TerminalError::TooLong);
    if (length > 0 && into[length - 1] == '\r') --length;
    return length;
}

}  // namespace quillgate::program::platform
