// What a step of the run returns when it fails, and its debug form on the "Error: " line.
#pragma once

#include <string>
#include <variant>

#include "lib/error.hpp"
#include "lib/io_error.hpp"

namespace quillgate::tool {

struct TextFailure {
    std::string message;
    friend bool operator==(const TextFailure&, const TextFailure&) = default;
};

// Exactly one of: a text failure, an I/O error, a container failure.
using Failure = std::variant<TextFailure, IoError, Error>;

std::string debug_form(const Failure& failure);

}  // namespace quillgate::tool
