// Base64 texts for the decoder tests: the one-character changes of a text. The encoder that
// makes the texts is OpenSSL's, from the oracles. Test-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/oracle.hpp"

namespace quillgate::test {

// One-character changes of `text`: substitutions (every byte value in the last group of four,
// where padding and leftover bits are decided; a spread of symbols, pads, white space and
// foreign bytes elsewhere), deletions, and insertions of '=', 'A' and a space.
inline std::vector<std::string> one_character_changes(const std::string& text) {
    constexpr std::string_view sampled_bytes("=A/z+ \t\n\r-_.\0\x80\xC3\xFF", 17);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool in_last_group = i + 4 >= text.size();
        for (unsigned b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            const bool sampled = sampled_bytes.find(c) != std::string_view::npos;
            if (c == text[i] || (!in_last_group && !sampled)) continue;
            std::string changed = text;
            changed[i] = c;
            out.push_back(std::move(changed));
        }
        out.push_back(std::string(text).erase(i, 1));
    }
    for (std::size_t i = 0; i <= text.size(); ++i) {
        for (const char c : {'=', 'A', ' '}) out.push_back(std::string(text).insert(i, 1, c));
    }
    return out;
}

}  // namespace quillgate::test
