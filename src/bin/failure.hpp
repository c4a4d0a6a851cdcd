// What a step of the run returns when it fails, its debug form on the "Error: " line, and the
// writing of the tool's two kinds of output line.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "bin/io_error.hpp"
#include "program/platform.hpp"
#include "quillgate/error.hpp"

namespace quillgate::tool {

struct TextFailure {
    std::string message;
    friend bool operator==(const TextFailure&, const TextFailure&) = default;
};

// Exactly one of: a text failure, an I/O error, a container failure.
using Failure = std::variant<TextFailure, IoError, Error>;

// A text failure as a quoted, escaped text; an I/O error by its debug form; a container failure
// by its kind's name.
std::string debug_form(const Failure& failure);

// Writes all of `bytes` to `fd`: one write loop, a write interrupted by a signal is repeated. A
// write refused with EBADF (a descriptor open for reading only) counts as written: output meant
// for a descriptor that cannot take it is dropped, as if it had gone to /dev/null.
std::expected<void, IoError> write_all(program::platform::Handle handle,
                                       std::string_view bytes) noexcept;

// "Error: ", the debug form and a line feed on standard error. A failed write is ignored: there
// is nowhere left to report it.
void report_failure(const Failure& failure) noexcept;

// The report on standard error when the success line could not be written.
void report_stdout_failure(const IoError& error) noexcept;

}  // namespace quillgate::tool
