// Decoding of the outer encoded texts (the signature file's content and the key argument):
// trim Unicode white space, strict canonical Base64, then UTF-8 validation.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "bin/failure.hpp"

namespace quillgate::tool {

std::expected<std::string, TextFailure> decoded_text(std::string_view text, std::string_view label);

}  // namespace quillgate::tool
