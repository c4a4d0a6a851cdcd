// What the public key and signature texts share: the line rule and the algorithm ids.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace quillgate {

// The two bytes that open a decoded key line or signature field. "Ed" marks a legacy
// signature over the whole payload, "ED" one over the payload's BLAKE2b-512 digest; a key
// carries either and is used the same way for both.
inline constexpr std::array<std::uint8_t, 2> ALGORITHM_LEGACY = {0x45, 0x64};      // "Ed"
inline constexpr std::array<std::uint8_t, 2> ALGORITHM_NON_LEGACY = {0x45, 0x44};  // "ED"

// Hands out the lines of a text one at a time. A line ends at a line feed; a carriage return
// directly before that line feed is dropped, any other carriage return stays in its line. The
// text after the last line feed is a line only if it is not empty, so a final line feed adds
// no empty line and the empty text has none. Lines not asked for are never looked at.
class LineReader {
public:
    explicit LineReader(std::string_view text) noexcept : rest_(text) {}

    // The next line without its line end, or nothing once the text is used up. The view
    // points into the text given to the constructor.
    std::optional<std::string_view> next_line() noexcept {
        if (rest_.empty()) return std::nullopt;
        const std::size_t line_feed = rest_.find('\n');
        if (line_feed == std::string_view::npos) {
            return std::exchange(rest_, std::string_view());
        }
        std::string_view line = rest_.substr(0, line_feed);
        rest_.remove_prefix(line_feed + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }

private:
    std::string_view rest_;
};

}  // namespace quillgate
