/*
 * Reads key files and lists key directories through the Win32 API, turning its error codes into
 * errno values for Error::io. Paths come in as UTF-8 and are converted to UTF-16 for the system
 * calls. for_each_entry first collects and sorts the names, and only then filters, opens and reads
 * the entries one by one, so the visitor sees contents in name order. Handle and Search close what
 * they hold on each way out.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "lib/key_file_access.hpp"
#include "lib/win32_text.hpp"

namespace quillgate::key_files {

namespace {

// Owns one file handle. Copying is deleted, which also rules out moves, because two owners would
// close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    HANDLE get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

// A search handle must be closed with FindClose, not CloseHandle, hence a second owner type.
class Search {
public:
    explicit Search(HANDLE handle) noexcept : handle_(handle) {}
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search() {
        if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
    }

private:
    HANDLE handle_;
};

Error io_error(unsigned long code, const std::string& path, std::string_view what) {
    return Error::io(win32::errno_from_win32(code), path, what);
}

// Opened for reading only, shared with writers (an editor may hold the file), not inherited
// (no SECURITY_ATTRIBUTES asks for that). A name that is not UTF-8 names no file.
std::expected<Handle, Error> open_for_reading(const std::string& path, std::string_view what) {
    const auto wide = win32::wide_from_utf8(path);
    if (!wide) return std::unexpected(io_error(ERROR_NO_UNICODE_TRANSLATION, path, what));
    HANDLE handle = ::CreateFileW(wide->c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::unexpected(io_error(::GetLastError(), path, what));
    }
    // Built in place because a Handle can be neither copied nor moved.
    return std::expected<Handle, Error>(std::in_place, handle);
}

std::expected<std::string, Error> read_open(HANDLE file, const std::string& path) {
    std::string content;
    char buffer[4096];
    // The bound itself still passes the test: a file of exactly 1048576 bytes gets one more read,
    // which finds its end, while a longer one leaves the loop with more than the bound, and that
    // excess is how the caller knows it.
    while (content.size() <= MAX_KEY_FILE_BYTES) {
        DWORD count = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &count, nullptr)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_BROKEN_PIPE) break;  // a pipe's writer closed it: its end
            return std::unexpected(io_error(code, path, "key file"));
        }
        if (count == 0) break;
        content.append(buffer, count);
    }
    return content;
}

}  // namespace

std::expected<std::string, Error> read_bounded(const std::string& path, std::string_view what) {
    const auto file = open_for_reading(path, what);
    if (!file) return std::unexpected(file.error());
    return read_open(file->get(), path);
}

std::expected<void, Error> for_each_entry(const std::string& path,
                                          const DirectoryVisitor& visitor) {
    const auto wide = win32::wide_from_utf8(path);
    if (!wide)
        return std::unexpected(io_error(ERROR_NO_UNICODE_TRANSLATION, path, "key directory"));
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return std::unexpected(io_error(::GetLastError(), path, "key directory"));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::unexpected(io_error(ERROR_DIRECTORY, path, "key directory"));
    }
    std::wstring pattern = *wide;
    if (!pattern.ends_with(L'\\') && !pattern.ends_with(L'/')) pattern += L'\\';
    pattern += L'*';

    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE handle = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // No match at all, not even the dot entries, as in an empty drive root, counts as an empty
        // listing.
        if (code != ERROR_FILE_NOT_FOUND) {
            return std::unexpected(io_error(code, path, "key directory"));
        }
    } else {
        const Search search(handle);
        do {
            const std::wstring_view wide_name = found.cFileName;
            // In a do loop continue goes on to the FindNextFileW condition, so skipping here still
            // advances.
            if (wide_name == L"." || wide_name == L"..") continue;
            // A name that has no UTF-8 form (an unpaired surrogate) cannot be named in a
            // message or opened again by its UTF-8 name: it is passed over unnamed.
            if (auto name = win32::utf8_from_wide(wide_name)) {
                names.push_back(*name);
            } else {
                visitor.passed_over("?", "a name that is not valid UTF-16");
            }
        } while (::FindNextFileW(handle, &found));
        // Has to follow the failed FindNextFileW directly: the code tells the normal end of the
        // listing from a break in it.
        if (const DWORD code = ::GetLastError(); code != ERROR_NO_MORE_FILES) {
            return std::unexpected(io_error(code, path, "key directory"));
        }
    }
    std::ranges::sort(names);

    const std::string prefix = path.ends_with('/') || path.ends_with('\\') ? path : path + '\\';
    for (const std::string& name : names) {
        if (const std::string_view why = visitor.why_not(name); !why.empty()) {
            visitor.passed_over(name, why);
            continue;
        }
        const std::string entry_path = prefix + name;
        const auto wide_entry = win32::wide_from_utf8(entry_path);
        const DWORD entry_attributes =
            wide_entry ? ::GetFileAttributesW(wide_entry->c_str()) : INVALID_FILE_ATTRIBUTES;
        // CreateFileW cannot open a directory without FILE_FLAG_BACKUP_SEMANTICS, and that failure
        // would end the whole listing, so directories are passed over first. When the attributes
        // cannot be had, the entry goes on to open_for_reading, which reports the reason.
        if (entry_attributes != INVALID_FILE_ATTRIBUTES &&
            (entry_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            visitor.passed_over(name, "not a regular file");
            continue;
        }
        const auto file = open_for_reading(entry_path, "key file");
        if (!file) return std::unexpected(file.error());
        // Only files on a disk: not a device, a pipe or a console that a name may stand for.
        if (::GetFileType(file->get()) != FILE_TYPE_DISK) {
            visitor.passed_over(name, "not a regular file");
            continue;
        }
        const auto content = read_open(file->get(), entry_path);
        if (!content) return std::unexpected(content.error());
        // The visitor's refusal ends the listing, so later names are neither opened nor reported.
        if (auto visited = visitor.visit(entry_path, *content); !visited) return visited;
    }
    return {};
}

}  // namespace quillgate::key_files
