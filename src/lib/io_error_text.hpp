// The texts inside the debug and display forms of an I/O error, shared with the tool's failure
// report (which quotes its text failures the same way). Internal: not installed.
#pragma once

#include <string>
#include <string_view>

namespace quillgate {

// A text in double quotes with the escapes of the debug form (\" \\ \t \r \n \0, \u{x} for
// characters that are not printable); bytes that are not UTF-8 show as U+FFFD.
std::string debug_quoted(std::string_view text);

// The C library's text for an errno value (strerror_r, 128-byte buffer, invalid UTF-8 replaced).
std::string os_error_message(int code);

}  // namespace quillgate
