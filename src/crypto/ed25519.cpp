#include "crypto/ed25519.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "crypto/curve25519.hpp"
#include "crypto/curve25519_tables.hpp"
#include "crypto/sha512.hpp"

namespace quillgate::ed25519 {

namespace {

using curve25519::Fe;
using curve25519::GeP2;
using curve25519::GeP3;

// S < L as 256-bit little-endian integers, from byte 31 down, visiting all 32 bytes.
bool scalar_below_order(std::span<const std::uint8_t, 32> s) noexcept {
    unsigned below = 0;
    unsigned equal = 1;
    for (std::size_t i = 32; i-- > 0;) {
        below |= equal & static_cast<unsigned>(s[i] < curve25519::L[i]);
        equal &= static_cast<unsigned>(s[i] == curve25519::L[i]);
    }
    return below != 0;
}

// y = 1 with either sign bit: the two encodings of the neutral element.
bool is_neutral_encoding(std::span<const std::uint8_t, 32> key) noexcept {
    unsigned rest = key[31] & 0x7fu;
    for (std::size_t i = 1; i < 31; ++i) rest |= key[i];
    return key[0] == 1 && rest == 0;
}

bool is_all_zero(std::span<const std::uint8_t, 32> key) noexcept {
    unsigned any = 0;
    for (const std::uint8_t byte : key) any |= byte;
    return any == 0;
}

// Looks at every byte, whatever the first difference.
bool equal_bytes(std::span<const std::uint8_t, 32> a,
                 std::span<const std::uint8_t, 32> b) noexcept {
    unsigned diff = 0;
    for (std::size_t i = 0; i < 32; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

// Acceptance policy (RFC 8032 section 5.1.7 for pure Ed25519, key decoding as in 5.1.3):
// - S must be below L, by a full comparison of all 32 bytes; S is never reduced.
//   Agrees with 5.1.7 step 1 (S in {0, ..., L - 1}).
// - The key encodings of the neutral element (y = 1, sign bit 0 or 1) are refused.
//   Differs for sign bit 0, which 5.1.3 decodes; agrees for sign bit 1, which 5.1.3 refuses.
// - The all-zero key (y = 0, a point of order 4) is refused. Differs: 5.1.3 decodes it.
// - Key decoding is lenient: the y field is taken modulo p, and either sign bit is accepted
//   when x = 0. Differs: 5.1.3 refuses y >= p (step 1) and x = 0 with sign bit 1 (step 4).
//   No other check of the key's order is made. Agrees: 5.1.7 makes none.
// - h = SHA-512(R || key || message) over R and the key bytes exactly as passed (not
//   re-encoded), then reduced mod L. Agrees with 5.1.7 step 2 (no dom2 prefix for Ed25519).
// - The equation is cofactorless, R = S B - h A. Agrees with the variant that 5.1.7 step 3
//   allows ("sufficient, but not required"); the cofactored check would accept more.
// - R is never decoded: S B - h A is encoded canonically and must equal R byte for byte, so a
//   non-canonical or off-curve R is refused. Agrees with 5.1.7 step 1, whose decoding of R
//   refuses both.
std::optional<PreparedKey> prepare_key(
    std::span<const std::uint8_t, PUBLIC_KEY_BYTES> public_key) noexcept {
    if (is_neutral_encoding(public_key)) return std::nullopt;
    const std::optional<GeP3> minus_a = GeP3::from_bytes_negate_vartime(public_key);
    if (!minus_a) return std::nullopt;
    if (is_all_zero(public_key)) return std::nullopt;
    PreparedKey key;
    std::ranges::copy(public_key, key.bytes.begin());
    key.minus_x = minus_a->x.to_bytes();
    return key;
}

bool verify(std::span<const std::uint8_t> message, const PreparedKey& key,
            std::span<const std::uint8_t, SIGNATURE_BYTES> signature) noexcept {
    const std::span<const std::uint8_t, 32> r = signature.first<32>();
    const std::span<const std::uint8_t, 32> s = signature.last<32>();
    if (!scalar_below_order(s)) return false;

    // -A again from its coordinates: y as from_bytes_negate_vartime loaded it, x canonical,
    // the same point.
    const Fe x = Fe::from_bytes(key.minus_x);
    const Fe y = Fe::from_bytes(key.bytes);
    const GeP3 minus_a{x, y, curve25519::FE_ONE, x * y};

    sha512::Hash hasher;
    hasher.update(r);
    hasher.update(key.bytes);
    hasher.update(message);
    sha512::Digest h = hasher.finalize();
    curve25519::sc_reduce(h);

    // R' = h (-A) + S B, with h in the first half of the digest buffer.
    const GeP2 r_check = GeP2::double_scalarmult_vartime(
        std::span<const std::uint8_t, 64>{h}.first<32>(), minus_a, s);
    return equal_bytes(r_check.to_bytes(), r);
}

bool verify(std::span<const std::uint8_t> message,
            std::span<const std::uint8_t, PUBLIC_KEY_BYTES> public_key,
            std::span<const std::uint8_t, SIGNATURE_BYTES> signature) noexcept {
    const std::optional<PreparedKey> key = prepare_key(public_key);
    return key && verify(message, *key, signature);
}

}  // namespace quillgate::ed25519
