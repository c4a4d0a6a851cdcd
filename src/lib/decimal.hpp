// Unsigned decimal numbers as this project's texts and options write them (Unix seconds, a
// count, a state file's timestamp): one or more ASCII digits, nothing else (no sign, white space
// or base prefix), and no value above a bound.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace quillgate {

inline std::optional<std::uint64_t> parse_decimal(
    std::string_view digits,
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) noexcept {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;  // value * 10 + digit > max
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quillgate
