/*
 * Turns text from the user into short forms for messages: one function escapes and cuts, the other
 * picks the last useful part of a path.
 */
#include "program/text.hpp"

#include <cstddef>
#include <cstdint>

#include "lib/utf8.hpp"
#include "program/platform.hpp"

namespace quillgate::program {

std::string quoted(std::string_view text) {
    constexpr std::size_t MOST_SHOWN = 60;
    const bool utf8 = utf8::is_utf8(text);
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < MOST_SHOWN; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        // Escaping the backslash too keeps a literal \x1b in the input distinct from an escaped
        // byte 0x1B.
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F || (!utf8 && byte >= 0x80)) {
            constexpr std::string_view HEX = "0123456789abcdef";
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        } else {
            out += static_cast<char>(byte);
        }
    }
    // The limit counts input bytes, so escapes can make the output longer than 60.
    out += text.size() > MOST_SHOWN ? "\"..." : "\"";
    return out;
}

std::string_view payload_name(std::string_view path) noexcept {
    std::string_view last;
    for (;;) {
        const std::size_t slash = path.find_first_of(platform::path_separators());
        const std::string_view component = path.substr(0, slash);
        // For "a/b/./" this keeps a, then b, and skips "." and the empty end, giving "b".
        if (!component.empty() && component != ".") last = component;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (last.empty() || last == "..") return "payload";
    return last;
}

}  // namespace quillgate::program
