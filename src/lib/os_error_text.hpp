// The C library's text for an errno value, for the messages of I/O failures (the library's
// Error::io and the tool's failure report). Internal: not installed.
#pragma once

#include <string>

namespace quillgate {

// strerror_r's text, at most 127 bytes, with any byte sequence that is not UTF-8 replaced by
// U+FFFD; "Unknown error 4242" for a number the C library does not know.
std::string os_error_text(int code);

}  // namespace quillgate
