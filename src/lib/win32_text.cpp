/*
 * Converts text between UTF-8 and the UTF-16 of Windows, and maps Windows error codes to errno
 * values. Towards UTF-16, utf8::decode_first checks each sequence and the first ill-formed one
 * ends the conversion. Towards UTF-8, one loop serves both public functions: it always converts
 * the whole text and reports whether every surrogate was paired, and the strict function drops the
 * result where the lenient one keeps it.
 */
#include "lib/win32_text.hpp"

#include <windows.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "lib/utf8.hpp"

namespace quillgate::win32 {

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
    std::wstring out;
    // Enough for the whole result: sequences of one to three bytes become one unit, and those of
    // four bytes become two.
    out.reserve(text.size());
    while (!text.empty()) {
        const utf8::Sequence sequence = utf8::decode_first(text);
        if (!sequence.valid) return std::nullopt;
        const char32_t code_point = sequence.code_point;
        // decode_first rejects surrogates, so a unit written here can't be mistaken for half of a
        // pair.
        if (code_point < 0x10000) {
            out += static_cast<wchar_t>(code_point);
        } else {
            // U+1F600 leaves the offset 0xF600: its upper ten bits, 0x3D, give D83D and its lower
            // ten, 0x200, give DE00.
            const char32_t offset = code_point - 0x10000;
            out += static_cast<wchar_t>(0xD800 + (offset >> 10));
            out += static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
        }
        text.remove_prefix(sequence.length);
    }
    return out;
}

namespace {

// Doesn't check its input: a surrogate is encoded like any other code point below 0x10000, which
// convert() relies on. The caller keeps the value within U+10FFFF.
void append_utf8(std::string& out, char32_t code_point) {
    const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
    if (code_point < 0x80) {
        out += byte(code_point);
    } else if (code_point < 0x800) {
        out += byte(0xC0 | (code_point >> 6));
        out += byte(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        // U+20AC becomes E2 82 AC; the lone surrogate D800 becomes ED A0 80, which decode_first
        // refuses because A0 is above the 9F allowed after ED.
        out += byte(0xE0 | (code_point >> 12));
        out += byte(0x80 | ((code_point >> 6) & 0x3F));
        out += byte(0x80 | (code_point & 0x3F));
    } else {
        out += byte(0xF0 | (code_point >> 18));
        out += byte(0x80 | ((code_point >> 12) & 0x3F));
        out += byte(0x80 | ((code_point >> 6) & 0x3F));
        out += byte(0x80 | (code_point & 0x3F));
    }
}

// Converts, writing an unpaired surrogate as its three-byte form; false when there was one.
bool convert(std::wstring_view text, std::string& out) {
    bool valid = true;
    // Only a starting size: a unit can take up to three bytes, so text beyond ASCII may make the
    // string grow.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t code_point = static_cast<char16_t>(text[i]);
        // A high surrogate in the last position has no partner to look at and stays unpaired.
        if (code_point >= 0xD800 && code_point <= 0xDBFF && i + 1 < text.size()) {
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
                // Steps over the low half, which the next round would otherwise count as unpaired.
                ++i;
            }
        }
        // A joined pair is above U+FFFF by now, so whatever is still in this range stands alone.
        // The loop goes on, since utf8_or_invalid_from_wide needs the complete text.
        if (code_point >= 0xD800 && code_point <= 0xDFFF) valid = false;
        append_utf8(out, code_point);
    }
    return valid;
}

}  // namespace

std::optional<std::string> utf8_from_wide(std::wstring_view text) {
    std::string out;
    if (!convert(text, out)) return std::nullopt;
    return out;
}

std::string utf8_or_invalid_from_wide(std::wstring_view text) {
    std::string out;
    (void)convert(text, out);
    return out;
}

namespace {

struct Win32Errno {
    unsigned long code;
    int errno_value;
};

// The system errors that file access meets, each with the errno value of the same meaning.
// Windows' C library has no ESTALE or EDQUOT: a full quota reads as a full disk.
constexpr auto WIN32_ERRNO = std::to_array<Win32Errno>({
    {ERROR_INVALID_FUNCTION, EINVAL},
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_NOT_READY, EAGAIN},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NOT_SUPPORTED, EOPNOTSUPP},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
    {ERROR_INVALID_NAME, EINVAL},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_SEEK_ON_DEVICE, ESPIPE},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_BUSY, EBUSY},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_FILE_TOO_LARGE, EFBIG},
    {ERROR_NO_DATA, EPIPE},
    // A pipe whose other end is gone: Windows' named pipes, and under Wine a Unix pipe or socket
    // without a reader, report this rather than ERROR_NO_DATA.
    {ERROR_PIPE_NOT_CONNECTED, EPIPE},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_OPERATION_ABORTED, EINTR},
    {ERROR_NOACCESS, EFAULT},
    {ERROR_NO_UNICODE_TRANSLATION, EILSEQ},
    {1295, ENOSPC},  // ERROR_DISK_QUOTA_EXCEEDED, which the mingw-w64 headers lack
    {ERROR_PRIVILEGE_NOT_HELD, EPERM},
    {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
});

}  // namespace

int errno_from_win32(unsigned long code) noexcept {
    // Codes are compared one by one; the table needs no order, and the first match wins.
    for (const Win32Errno& entry : WIN32_ERRNO) {
        if (entry.code == code) return entry.errno_value;
    }
    // Any unlisted code ends here, 0 included, so the caller never gets 0 back.
    return EIO;
}

}  // namespace quillgate::win32
