// The container's own strict Base64 decoder: canonical, padded, standard alphabet (RFC 4648,
// section 4) and nothing else. Separate from the tool's decoder for the outer encoded texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace quillgate::base64 {

enum class DecodeError : std::uint8_t {
    OutputTooSmall,
    InvalidBase64,
};

struct Base64Impl {
    // Decodes `text` into the front of `out`; returns the number of bytes written.
    static std::expected<std::size_t, DecodeError> decode(std::span<std::uint8_t> out,
                                                          std::string_view text) noexcept;
};

struct Base64 {
    static std::expected<std::vector<std::uint8_t>, DecodeError> decode_to_vec(std::string_view text);
};

}  // namespace quillgate::base64
