// Independent oracles for the tests and the fuzz targets, one definition of each: OpenSSL's
// Base64 encoder, SHA-512, BLAKE2b-512 and Ed25519, and small reference models written for
// clarity, not speed. Test-only; linked into the test binaries and the fuzz targets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillgate::test {

inline std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes of all parts, one after the other: byte containers and texts.
template <typename... Parts>
std::vector<std::uint8_t> concatenated(const Parts&... parts) {
    std::vector<std::uint8_t> out;
    (out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(std::data(parts)),
                reinterpret_cast<const std::uint8_t*>(std::data(parts)) + std::size(parts)),
     ...);
    return out;
}

// `size` bytes from a Mersenne Twister seeded with `seed`: the same bytes on every platform.
inline std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reference models
// ---------------------------------------------------------------------------------------------

// Standard padded Base64 by OpenSSL's encoder.
std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view text) { return base64_encode(as_bytes(text)); }

// Strict canonical Base64 by definition: the text is the one that OpenSSL's encoder writes for
// some bytes. Alphabet symbols are read through a lookup in the alphabet string; whether the
// padding and the leftover bits are canonical is settled by encoding the result again.
std::optional<std::vector<std::uint8_t>> reference_base64_decode(std::string_view text);

// The text without the Unicode White_Space code points at either end.
std::string_view reference_trim(std::string_view text);

// The offset of the first byte that does not start a well-formed UTF-8 sequence (RFC 3629),
// or nothing when all bytes are well-formed.
std::optional<std::size_t> reference_first_invalid_utf8(std::span<const std::uint8_t> bytes);

// The line rule of the container texts (the one line splitter of the test code): cut after each line feed, drop a carriage return that
// directly precedes it, and the piece after the last line feed is a line only if not empty.
std::vector<std::string_view> reference_lines(std::string_view text);

// ---------------------------------------------------------------------------------------------
// OpenSSL oracles
// ---------------------------------------------------------------------------------------------

std::array<std::uint8_t, 64> openssl_sha512(std::span<const std::uint8_t> message);
std::array<std::uint8_t, 64> openssl_blake2b512(std::span<const std::uint8_t> message);
// The BLAKE2b-512 digest of a file of any size, read in pieces.
std::array<std::uint8_t, 64> openssl_blake2b512_of_file(const std::string& path);
// OpenSSL's Ed25519 verification. Its key policy differs from this tool's only for
// non-canonical and small-order keys, which an honest key never is.
bool openssl_ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                            std::span<const std::uint8_t> message,
                            std::span<const std::uint8_t, 64> signature);
// The public key of a private key seed, and an Ed25519 signature, by OpenSSL.
std::array<std::uint8_t, 32> ed25519_public_key(const std::array<std::uint8_t, 32>& seed);
std::array<std::uint8_t, 64> ed25519_sign(const std::array<std::uint8_t, 32>& seed,
                                          std::span<const std::uint8_t> message);

}  // namespace quillgate::test
