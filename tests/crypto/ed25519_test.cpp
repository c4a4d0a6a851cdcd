// ed25519::verify: the RFC 8032 and Wycheproof vectors, the twelve edge cases of the
// ed25519-speccheck set with the answers this verifier's rules give, and one named row per
// acceptance decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/curve25519.hpp"
#include "crypto/ed25519.hpp"
#include "support/json.hpp"
#include "support/oracle.hpp"

namespace quillgate::ed25519 {
namespace {

using curve25519::GeP2;
using curve25519::GeP3;
using test::from_hex;
using test::to_hex;

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using Sig = std::array<std::uint8_t, 64>;

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Bytes& bytes) {
    if (bytes.size() != N) throw std::runtime_error("wrong length");
    std::array<std::uint8_t, N> out;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// The tool's signatures are 64 bytes by construction; a vector of any other length is refused
// before the check.
bool accepts(const Bytes& message, const Bytes& key, const Bytes& signature) {
    if (signature.size() != SIGNATURE_BYTES) return false;
    return verify(message, fixed<32>(key), fixed<64>(signature));
}

bool accepts(const Bytes& message, const Key& key, const Sig& signature) {
    return verify(message, key, signature);
}

std::string vector_path(const char* name) { return test::vectors_dir() + "/" + name; }

// --- RFC 8032, section 7.1 ---------------------------------------------------------------------

TEST(Ed25519Rfc8032, VectorsVerifyAndAnyChangeIsRefused) {
    const auto file = test::Json::parse_file(vector_path("rfc8032_ed25519.json"));
    file.require_only_keys({"description", "source", "tests"});
    ASSERT_EQ(file["tests"].size(), 5u);
    for (const auto& t : file["tests"].as_array()) {
        t.require_only_keys({"name", "secret_key", "public_key", "message", "signature"});
        SCOPED_TRACE(t["name"].as_string());
        const Key key = fixed<32>(from_hex(t["public_key"].as_string()));
        const Sig sig = fixed<64>(from_hex(t["signature"].as_string()));
        Bytes message = from_hex(t["message"].as_string());
        EXPECT_TRUE(accepts(message, key, sig));
        EXPECT_EQ(test::ed25519_public_key(fixed<32>(from_hex(t["secret_key"].as_string()))), key);

        // Every single-bit change of R (bytes 0..31) or S (bytes 32..63) is refused.
        for (std::size_t bit = 0; bit < 512; ++bit) {
            Sig changed = sig;
            changed[bit / 8] = static_cast<std::uint8_t>(changed[bit / 8] ^ (1u << (bit % 8)));
            ASSERT_FALSE(accepts(message, key, changed)) << "signature bit " << bit;
        }
        // So is every single-bit change of the key.
        for (std::size_t bit = 0; bit < 256; ++bit) {
            Key changed = key;
            changed[bit / 8] = static_cast<std::uint8_t>(changed[bit / 8] ^ (1u << (bit % 8)));
            ASSERT_FALSE(accepts(message, changed, sig)) << "key bit " << bit;
        }
        // And a changed message: a flipped bit in each of its first 64 bytes, one byte more,
        // one byte less.
        for (std::size_t i = 0; i < std::min<std::size_t>(message.size(), 64); ++i) {
            Bytes changed = message;
            changed[i] ^= 0x01;
            ASSERT_FALSE(accepts(changed, key, sig)) << "message byte " << i;
        }
        Bytes longer = message;
        longer.push_back(0);
        EXPECT_FALSE(accepts(longer, key, sig));
        if (!message.empty()) {
            message.pop_back();
            EXPECT_FALSE(accepts(message, key, sig));
        }
    }
}

// --- Wycheproof ---------------------------------------------------------------------------------

TEST(Ed25519Wycheproof, EveryCaseGivesItsExpectedResult) {
    const auto file = test::Json::parse_file(vector_path("wycheproof_ed25519_test.json"));
    file.require_only_keys(
        {"algorithm", "schema", "numberOfTests", "header", "notes", "testGroups"});
    std::size_t count = 0;
    for (const auto& group : file["testGroups"].as_array()) {
        group.require_only_keys({"type", "source", "publicKey", "publicKeyDer", "publicKeyPem",
                                 "publicKeyJwk", "tests"});
        group["publicKey"].require_only_keys({"type", "curve", "keySize", "pk"});
        const Bytes key = from_hex(group["publicKey"]["pk"].as_string());
        for (const auto& t : group["tests"].as_array()) {
            t.require_only_keys({"tcId", "comment", "flags", "msg", "sig", "result"});
            const std::string& result = t["result"].as_string();
            ASSERT_TRUE(result == "valid" || result == "invalid") << result;
            const bool got =
                accepts(from_hex(t["msg"].as_string()), key, from_hex(t["sig"].as_string()));
            EXPECT_EQ(got, result == "valid")
                << "tcId " << t["tcId"].as_int() << ": " << t["comment"].as_string();
            ++count;
        }
    }
    EXPECT_EQ(count, static_cast<std::size_t>(file["numberOfTests"].as_int()));
    EXPECT_EQ(count, 151u);
}

// --- ed25519-speccheck --------------------------------------------------------------------------

struct SpeccheckCase {
    int index;
    bool accepted;
    const char* reason;
};

// The answers follow from this verifier's rules: S < L, no order check on A or R beyond the
// neutral and all-zero keys, lenient key decoding, the key hashed as passed, the cofactorless
// equation, R compared byte for byte with the canonical encoding of R'.
const SpeccheckCase SPECCHECK[] = {
    {0, true,
     "S = 0 < L; small-order A is neither the neutral nor the zero key; the "
     "cofactorless equation holds and R is canonical"},
    {1, true, "small-order A is not refused (no order check); cofactorless equation holds"},
    {2, true, "small-order R is not refused (R is only compared); cofactorless equation holds"},
    {3, true, "mixed-order A and R are not refused; cofactorless equation holds"},
    {4, false, "only the cofactored equation holds; the check is cofactorless"},
    {5, false, "the cofactorless equation fails"},
    {6, false, "S > L: refused by the range check before any arithmetic"},
    {7, false, "S far above L (top bit set): refused by the range check"},
    {8, false,
     "R = ecff..ff is the order-2 point with the sign bit set on x = 0: not "
     "canonical, so never equal to the encoding of R'"},
    {9, false, "the same non-canonical R; the hash convention for R does not matter"},
    {10, false,
     "A = ecff..ff (order 2, x = 0, sign bit set) is decoded leniently, but the "
     "signature was made hashing the reduced key ecff..7f; hashed as passed, h is "
     "even, h A is the identity and R' = S B differs from R"},
    {11, true,
     "the same lenient key, signed hashing the key bytes as passed, as this "
     "verifier does: h is odd and the cofactorless equation holds"},
};

TEST(Ed25519Speccheck, EachCaseGivesTheAnswerOfTheRules) {
    const auto cases = test::Json::parse_file(vector_path("speccheck_cases.json"));
    ASSERT_EQ(cases.size(), std::size(SPECCHECK));
    for (const auto& expected : SPECCHECK) {
        const auto& c = cases[static_cast<std::size_t>(expected.index)];
        c.require_only_keys({"message", "pub_key", "signature"});
        EXPECT_EQ(accepts(from_hex(c["message"].as_string()), from_hex(c["pub_key"].as_string()),
                          from_hex(c["signature"].as_string())),
                  expected.accepted)
            << "case " << expected.index << ": " << expected.reason;
    }
}

// --- The acceptance decisions, one named row each -------------------------------------------------

Key key_of(const std::string& hex) { return fixed<32>(from_hex(hex)); }

const Key NEUTRAL = key_of("01" + std::string(62, '0'));
const Key NEUTRAL_SIGNED = key_of("01" + std::string(60, '0') + "80");
const Key ZERO = key_of(std::string(64, '0'));
const Key ZERO_SIGNED = key_of(std::string(62, '0') + "80");  // y = 0, the other root: order 4
const Key P_PLUS_1 = key_of("ee" + std::string(60, 'f') + "7f");  // y = 1 taken mod p: identity
const Key NOT_A_POINT = key_of("02" + std::string(62, '0'));  // y = 2 has no x

using Scalar = std::array<std::uint8_t, 32>;

Scalar l_plus(std::uint32_t add) {
    Scalar s = curve25519::L;
    std::uint32_t c = add;
    for (auto& byte : s) {
        c += byte;
        byte = static_cast<std::uint8_t>(c);
        c >>= 8;
    }
    return s;
}

// A signature (encoding of S B, S). Under a key that decodes to the identity, h A vanishes and
// it satisfies the equation for every message, so its answer rests on S alone.
Sig identity_key_signature(const Scalar& s) {
    const Scalar zero{};
    const GeP3 unused = *GeP3::from_bytes_negate_vartime(P_PLUS_1);
    const auto r = GeP2::double_scalarmult_vartime(zero, unused, s).to_bytes();
    Sig sig;
    std::copy(r.begin(), r.end(), sig.begin());
    std::copy(s.begin(), s.end(), sig.begin() + 32);
    return sig;
}

// h = SHA-512(R || key || message) mod L, its residue mod 4, by OpenSSL and the scalar code.
unsigned h_mod_4(const Sig& sig, const Key& key, const Bytes& message) {
    Bytes input(sig.begin(), sig.begin() + 32);
    input.insert(input.end(), key.begin(), key.end());
    input.insert(input.end(), message.begin(), message.end());
    std::array<std::uint8_t, 64> h = test::openssl_sha512(input);
    curve25519::sc_reduce(h);
    return h[0] & 3u;
}

// A message for which h A is the identity (want_zero) or not, for a key A of order 4.
Bytes message_with_h_mod_4(const Sig& sig, const Key& key, bool want_zero) {
    for (std::uint8_t counter = 0;; ++counter) {
        const Bytes message{counter};
        if ((h_mod_4(sig, key, message) == 0) == want_zero) return message;
    }
}

TEST(Ed25519Policy, RangeOfS) {
    const Bytes message{'m'};
    Scalar below_l = curve25519::L;
    below_l[0] = static_cast<std::uint8_t>(below_l[0] - 1);
    Scalar top_0f_rest_ff;
    top_0f_rest_ff.fill(0xff);
    top_0f_rest_ff[31] = 0x0f;
    Scalar two_252{};  // byte 31 is 0x10 and bytes 0..30 are below L's
    two_252[31] = 0x10;
    Scalar top_10_byte_15_above = two_252;  // L[15] is 0x14
    top_10_byte_15_above[15] = 0x15;
    Scalar top_11{};
    top_11[31] = 0x11;
    Scalar zero{};

    const struct {
        const char* name;
        Scalar s;
        bool accepted;
    } rows[] = {
        {"S = L - 1", below_l, true},
        {"S = 0", zero, true},
        {"byte 31 = 0x0f passes whatever the lower bytes", top_0f_rest_ff, true},
        {"S = 2^252: byte 31 = 0x10, lower bytes below L's", two_252, true},
        {"S = L", curve25519::L, false},
        {"S = L + 1", l_plus(1), false},
        {"byte 31 = 0x10, byte 15 above L's", top_10_byte_15_above, false},
        {"byte 31 above 0x10", top_11, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(accepts(message, P_PLUS_1, identity_key_signature(row.s)), row.accepted)
            << row.name;
    }

    // S + L satisfies the equation with a real key and is still refused.
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 7;
    const Key key = test::ed25519_public_key(seed);
    Sig sig = test::ed25519_sign(seed, message);
    ASSERT_TRUE(accepts(message, key, sig));
    unsigned c = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        c += static_cast<unsigned>(sig[32 + i] + curve25519::L[i]);
        sig[32 + i] = static_cast<std::uint8_t>(c);
        c >>= 8;
    }
    EXPECT_FALSE(accepts(message, key, sig));
}

TEST(Ed25519Policy, NeutralAndZeroKeys) {
    const Bytes message{'m'};
    const Sig sig = identity_key_signature(Scalar{5});
    // The same signature satisfies the equation under every encoding of the identity; only the
    // one with y >= p is accepted.
    EXPECT_TRUE(accepts(message, P_PLUS_1, sig)) << "y = p + 1 passes the key checks";
    Key p_plus_1_signed = P_PLUS_1;
    p_plus_1_signed[31] |= 0x80;
    EXPECT_TRUE(accepts(message, p_plus_1_signed, sig)) << "y = p + 1 with the sign bit";
    EXPECT_FALSE(accepts(message, NEUTRAL, sig)) << "neutral, sign bit 0";
    EXPECT_FALSE(accepts(message, NEUTRAL_SIGNED, sig)) << "neutral, sign bit 1";

    // The zero key (y = 0, order 4) is refused even for a message with h A = identity;
    // 31 zero bytes then 0x80 passes the key checks and rests on the equation alone.
    const Bytes for_zero = message_with_h_mod_4(sig, ZERO, true);
    EXPECT_FALSE(accepts(for_zero, ZERO, sig)) << "all-zero key";
    EXPECT_TRUE(accepts(message_with_h_mod_4(sig, ZERO_SIGNED, true), ZERO_SIGNED, sig));
    EXPECT_FALSE(accepts(message_with_h_mod_4(sig, ZERO_SIGNED, false), ZERO_SIGNED, sig));

    // y = p (the same order-4 point as the zero key) is decoded leniently, and the hash covers
    // its bytes as passed: the answer follows h computed over "ed ff .. 7f".
    const Key y_is_p = key_of("ed" + std::string(60, 'f') + "7f");
    EXPECT_TRUE(accepts(message_with_h_mod_4(sig, y_is_p, true), y_is_p, sig));
    EXPECT_FALSE(accepts(message_with_h_mod_4(sig, y_is_p, false), y_is_p, sig));
}

TEST(Ed25519Policy, KeyThatIsNotAPoint) {
    const Bytes message{'m'};
    const Sig sig = identity_key_signature(Scalar{});
    EXPECT_FALSE(accepts(message, NOT_A_POINT, sig));
}

TEST(Ed25519Policy, REncodingMustBeCanonical) {
    // S = 0 under the identity key: R' is the identity, canonically 01 00 .. 00.
    const Bytes message{'m'};
    const Sig sig = identity_key_signature(Scalar{});
    ASSERT_EQ(to_hex(std::span(sig).first<32>()), "01" + std::string(62, '0'));
    EXPECT_TRUE(accepts(message, P_PLUS_1, sig));

    for (const std::string& r_hex : {"ee" + std::string(60, 'f') + "7f",  // y = p + 1
                                     "01" + std::string(60, '0') + "80"}) {  // x = 0, sign bit 1
        Sig non_canonical = sig;
        const Bytes r = from_hex(r_hex);
        std::copy(r.begin(), r.end(), non_canonical.begin());
        EXPECT_FALSE(accepts(message, P_PLUS_1, non_canonical)) << r_hex;
    }
}

TEST(Ed25519Policy, SmallOrderComponentAddedToRIsRefused) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 9;
    const Key key = test::ed25519_public_key(seed);
    const Bytes message{'m', 's', 'g'};
    const Sig sig = test::ed25519_sign(seed, message);
    ASSERT_TRUE(accepts(message, key, sig));

    // R + T for T of order 8: decoding yields -R and -T; their sum is -(R + T), whose encoding
    // with bit 255 flipped is that of R + T (x is not 0).
    const GeP3 minus_r = *GeP3::from_bytes_negate_vartime(std::span(sig).first<32>());
    const GeP3 minus_t = *GeP3::from_bytes_negate_vartime(
        key_of("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"));
    auto r_plus_t = (minus_r + minus_t.to_cached()).to_p2().to_bytes();
    r_plus_t[31] ^= 0x80;
    Sig changed = sig;
    std::copy(r_plus_t.begin(), r_plus_t.end(), changed.begin());
    EXPECT_FALSE(accepts(message, key, changed));
}

TEST(Ed25519Policy, EmptyMessage) {
    std::array<std::uint8_t, 32> seed{};
    seed[0] = 3;
    const Key key = test::ed25519_public_key(seed);
    const Sig sig = test::ed25519_sign(seed, {});
    EXPECT_TRUE(accepts(Bytes{}, key, sig));
    EXPECT_FALSE(accepts(Bytes{0}, key, sig));
}

}  // namespace
}  // namespace quillgate::ed25519
