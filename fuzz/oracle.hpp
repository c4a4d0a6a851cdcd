// What the fuzz targets share: a reader that takes a fuzz input apart, the way a broken property
// stops the run, and independent oracles (OpenSSL's Base64 encoder, SHA-512, BLAKE2b-512 and
// Ed25519, and small reference models written for clarity, not speed) to compare against.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillgate::fuzz {

// Names the broken property and aborts: libFuzzer keeps the input as a crash, and a corpus
// replay fails.
[[noreturn]] void fail(const char* property,
                       std::source_location where = std::source_location::current());

inline void require(bool holds, const char* property,
                    std::source_location where = std::source_location::current()) {
    if (!holds) fail(property, where);
}

// Takes a fuzz input apart from the front. Past the end every read yields zeros or nothing, so
// that every input, the empty one included, is a complete one.
class InputReader {
public:
    explicit InputReader(std::span<const std::uint8_t> input) noexcept : rest_(input) {}

    std::uint8_t byte() noexcept {
        if (rest_.empty()) return 0;
        const std::uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        return b;
    }
    std::uint16_t u16() noexcept {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    std::uint64_t u64() noexcept {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{byte()} << (8 * i);
        return v;
    }
    template <std::size_t N>
    std::array<std::uint8_t, N> array() noexcept {
        std::array<std::uint8_t, N> out{};
        const std::span<const std::uint8_t> taken = bytes(N);
        std::copy(taken.begin(), taken.end(), out.begin());
        return out;
    }
    // Up to `n` bytes: fewer when the input ends first.
    std::span<const std::uint8_t> bytes(std::size_t n) noexcept {
        const std::span<const std::uint8_t> out = rest_.first(std::min(n, rest_.size()));
        rest_ = rest_.subspan(out.size());
        return out;
    }
    std::span<const std::uint8_t> rest() noexcept { return bytes(rest_.size()); }
    bool empty() const noexcept { return rest_.empty(); }

private:
    std::span<const std::uint8_t> rest_;
};

inline std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline std::span<const std::uint8_t> as_bytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---------------------------------------------------------------------------------------------
// Reference models
// ---------------------------------------------------------------------------------------------

// Standard padded Base64 by OpenSSL's encoder.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict canonical Base64 by definition: the text is the one that OpenSSL's encoder writes for
// some bytes. Alphabet symbols are read through a lookup in the alphabet string; whether the
// padding and the leftover bits are canonical is settled by encoding the result again.
std::optional<std::vector<std::uint8_t>> reference_base64_decode(std::string_view text);

// The text without the Unicode White_Space code points at either end.
std::string_view reference_trim(std::string_view text);

// The offset of the first byte that does not start a well-formed UTF-8 sequence (RFC 3629),
// or nothing when all bytes are well-formed.
std::optional<std::size_t> reference_first_invalid_utf8(std::span<const std::uint8_t> bytes);

// The line rule of the container texts: cut after each line feed, drop a carriage return that
// directly precedes it, and the piece after the last line feed is a line only if not empty.
std::vector<std::string_view> reference_lines(std::string_view text);

// ---------------------------------------------------------------------------------------------
// OpenSSL oracles
// ---------------------------------------------------------------------------------------------

std::array<std::uint8_t, 64> openssl_sha512(std::span<const std::uint8_t> message);
std::array<std::uint8_t, 64> openssl_blake2b512(std::span<const std::uint8_t> message);
// OpenSSL's Ed25519 verification. Its key policy differs from this tool's only for
// non-canonical and small-order keys, which an honest key never is.
bool openssl_ed25519_verify(std::span<const std::uint8_t, 32> public_key,
                            std::span<const std::uint8_t> message,
                            std::span<const std::uint8_t, 64> signature);

}  // namespace quillgate::fuzz
