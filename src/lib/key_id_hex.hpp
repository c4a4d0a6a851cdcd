// A key id as the messages show it: 16 upper-case hexadecimal digits, first byte first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quillgate/public_key.hpp"

namespace quillgate {

inline std::string key_id_hex(const KeyId& key_id) {
    constexpr std::string_view HEX = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t byte : key_id) {
        out += HEX[byte >> 4];
        out += HEX[byte & 0x0F];
    }
    return out;
}

}  // namespace quillgate
