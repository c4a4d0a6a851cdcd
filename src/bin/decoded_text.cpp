#include "bin/decoded_text.hpp"

namespace quillgate::tool {

// Placeholder until the encoded-text decoder lands: passes the text through.
std::expected<std::string, TextFailure> decoded_text(std::string_view text, std::string_view) {
    return std::string(text);
}

}  // namespace quillgate::tool
