// Texts that the programs build from what the user gave them.
#pragma once

#include <string>
#include <string_view>

namespace quillgate::program {

// Untrusted text (a file name, a line of a file) in double quotes for a one-line message:
// control bytes, quotes, backslashes and, in a text that is not UTF-8, every byte from 0x80 as
// escapes (\" \\ \xNN); cut to its first 60 bytes with "..." after it.
std::string quoted(std::string_view text);

// The name a payload path goes by in messages and in a trusted comment's file: field: its last
// component, ignoring empty and "." components, or "payload" when that is ".." or there is none
// ("/", ".", "").
std::string_view payload_name(std::string_view path) noexcept;

}  // namespace quillgate::program
