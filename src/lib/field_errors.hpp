// The errors of the trusted comment's fields and of the policy checks: each a sentence that names
// what was expected and what was found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillgate/error.hpp"

namespace quillgate {

// `text` in double quotes, fit for a one-line message: a quote, a backslash and every byte below
// 0x20 or equal to 0x7F are escaped (\", \\, \t, \xNN), and a text longer than 80 bytes is cut,
// with "..." after the quote. The comment is authentic but its bytes are the signer's choice and
// must not break the line a message is printed on.
std::string quoted(std::string_view text);

Error missing_field(std::string_view name) noexcept;
// The field `name` holds `value`, which is not `expected` (a description: "a file name").
Error malformed_field(std::string_view name, std::string_view value,
                      std::string_view expected) noexcept;
Error repeated_field(std::string_view name) noexcept;

}  // namespace quillgate
