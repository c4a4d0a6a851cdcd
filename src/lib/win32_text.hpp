// The Windows side of the library's and the programs' system calls: file names and arguments
// cross the Win32 interface in UTF-16, and its failures are GetLastError codes. Built only for
// Windows. Internal: not installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillgate::win32 {

// UTF-8 to UTF-16, for a name given to a W function; nullopt for text that is not UTF-8 (no
// replacement character: a name that cannot be converted must not open another file).
std::optional<std::wstring> wide_from_utf8(std::string_view text);

// UTF-16 to UTF-8; nullopt for an unpaired surrogate, which has no UTF-8 form.
std::optional<std::string> utf8_from_wide(std::wstring_view text);

// UTF-16 to UTF-8 where it is valid, and an unpaired surrogate as the three bytes it would take
// (which no UTF-8 text holds): for the process arguments, so that an argument that is not valid
// UTF-16 fails the programs' UTF-8 check as an argument that is not UTF-8 does on Linux.
std::string utf8_or_invalid_from_wide(std::wstring_view text);

// The errno value that stands for a GetLastError code in the messages and in Error::os_error,
// so that a failure has the same name and kind as on Linux; EIO for a code without one.
int errno_from_win32(unsigned long code) noexcept;

}  // namespace quillgate::win32
