// Standard padded Base64 from OpenSSL, an encoder independent of the decoders under test.
// Test-only; the test binaries link libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace quillgate::test {

inline std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // EVP_EncodeBlock writes 4 characters per started group of 3 bytes and a terminating NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

inline std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quillgate::test
