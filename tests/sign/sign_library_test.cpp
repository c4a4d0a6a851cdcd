// The signing library: RFC 8032 through libsodium, signatures that the verifier and OpenSSL
// accept, and secret key files that refuse every kind of damage with their own error.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <type_traits>

#include "base64/base64.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/sign.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "sign/secret_key_file.hpp"
#include "sign/secret_key_test_access.hpp"
#include "support/json.hpp"
#include "support/oracle.hpp"

namespace quillgate {
namespace {

using sign_detail::SecretKeyTestAccess;
using sign_detail::TEST_KDF_COST;

// Tests the signing library in layers: what its types permit at compile time, Ed25519 against
// known vectors, whole signatures against the verifier and OpenSSL, then secret key files, wiping
// and base64. fixed_key gives a repeatable key and sign_text runs it through sign_stream, update
// and finalize, so expected texts can be compared exactly. SecretKeyTestAccess opens what the
// public interface keeps shut: keys from a seed, raw message signing and a cheap KDF cost. Key
// files are damaged in two ways, with the checksum left stale and with it made anew, because each
// reaches different checks in decode.
static_assert(!std::is_copy_constructible_v<SecretKey> && !std::is_copy_assignable_v<SecretKey>);
// A copy would be a second holder of the secret with a lifetime of its own, so moving is the way
// to pass these types on.
static_assert(!std::is_copy_constructible_v<Signer> && !std::is_copy_constructible_v<SecretText>);
static_assert(std::is_nothrow_move_constructible_v<SecretKey>);
// finalize uses the signer up: it is called on an rvalue, never twice on a named signer.
template <typename S>
concept Finalizable = requires(S&& signer) { std::forward<S>(signer).finalize(""); };
// With S = Signer& the parameter S&& collapses to an lvalue reference, so the forwarded call is on
// a named signer and must not compile.
static_assert(Finalizable<Signer> && !Finalizable<Signer&> && !Finalizable<const Signer&>);

// All eight bytes differ, so an identifier written in another order or shifted by a byte would
// fail the comparisons.
constexpr std::array<std::uint8_t, 8> KEY_ID{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

// The seed is one byte repeated 32 times, so the same fill gives the same key in every test.
// Another fill changes the key pair but not KEY_ID: fixed_key(9) and fixed_key() can be told apart
// by their public keys, not by their identifiers.
SecretKey fixed_key(std::uint8_t fill = 7) {
    std::array<std::uint8_t, 32> seed;
    seed.fill(fill);
    return std::move(*SecretKeyTestAccess::from_seed(seed, KEY_ID));
}

// Feeds the payload in pieces of `chunk` bytes, the last one shorter: 4,095 bytes in chunks of
// 4,093 become updates of 4,093 and 2. An empty payload skips the loop and gets just the empty
// update. The text is taken with value(), so the comment must be one that finalize accepts.
std::string sign_text(const SecretKey& key, std::span<const std::uint8_t> payload,
                      std::string_view comment, std::size_t chunk = 65'536) {
    auto signer = key.sign_stream();
    EXPECT_TRUE(signer.has_value());
    for (std::size_t at = 0; at < payload.size(); at += chunk) {
        signer->update(payload.subspan(at, std::min(chunk, payload.size() - at)));
    }
    // An empty update after the payload must leave the signature as it was.
    signer->update({});
    return std::move(*signer).finalize(comment).value();
}

TEST(SignRfc8032, SignMessageReproducesTheVectors) {
    const auto file = test::Json::parse_file(test::vectors_dir() + "/rfc8032_ed25519.json");
    for (const auto& vector : file["tests"].as_array()) {
        SCOPED_TRACE(vector["name"].as_string());
        const auto seed = test::from_hex(vector["secret_key"].as_string());
        const auto message = test::from_hex(vector["message"].as_string());
        // The vector's secret key is the 32-byte seed. KEY_ID is arbitrary here, as neither the
        // public key nor the raw signature depends on it.
        auto key = SecretKeyTestAccess::from_seed(
            std::span<const std::uint8_t, 32>(seed.data(), 32), KEY_ID);
        ASSERT_TRUE(key);
        EXPECT_EQ(test::to_hex(key->public_key()), vector["public_key"].as_string());
        // Signs the message itself, as the vectors require, whereas the signature texts below sign
        // a BLAKE2b digest of the payload.
        EXPECT_EQ(test::to_hex(SecretKeyTestAccess::sign_message(*key, message)),
                  vector["signature"].as_string());
    }
}

// Payload sizes around the hasher's block and the program's chunk, and the trusted comments that
// stress the text: empty, UTF-8, a tab, a long one.
struct RoundTrip {
    std::size_t size;
    std::string comment;
};

class SignRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(SignRoundTrip, VerifierAndOracleAcceptBothSignatures) {
    const auto& [size, comment] = GetParam();
    const SecretKey key = fixed_key();
    // The size doubles as the generator's seed, so a failing size fails again with the same bytes.
    const auto payload = test::random_bytes(size, static_cast<unsigned>(size));
    // 4,093 is odd, so the updates drift against any power-of-two block: 4,096 bytes arrive as
    // 4,093 and 3.
    const std::string text = sign_text(key, payload, comment, 4'093);

    const auto public_key = PublicKey::decode(key.public_key_text("test key").value());
    const auto signature = Signature::decode(text);
    ASSERT_TRUE(public_key && signature);
    auto verifier = public_key->verify_stream(*signature);
    ASSERT_TRUE(verifier);
    verifier->update(payload);
    EXPECT_TRUE(verifier->finalize());

    // The oracle, on the fields as the text carries them.
    const auto lines = test::reference_lines(text);
    ASSERT_EQ(lines.size(), 4U);
    const auto field = *base64::Base64::decode_to_vec(lines[1]);
    const auto global = *base64::Base64::decode_to_vec(lines[3]);
    // 2 bytes of algorithm, 8 of key identifier and 64 of signature make 74, hence the offsets 2
    // and 10 below.
    ASSERT_EQ(field.size(), 74U);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(field.data()), 2), "ED");
    EXPECT_TRUE(std::equal(KEY_ID.begin(), KEY_ID.end(), field.begin() + 2));
    EXPECT_EQ(lines[2], "trusted comment: " + comment);
    const std::span<const std::uint8_t, 64> signature_bytes(field.data() + 10, 64);
    // The first signature covers the 64-byte BLAKE2b digest of the payload, not the payload.
    EXPECT_TRUE(test::openssl_ed25519_verify(key.public_key(), test::openssl_blake2b512(payload),
                                             signature_bytes));
    // The second covers the 64 signature bytes followed by the comment without its "trusted
    // comment: " prefix, which ties the comment to this one signature.
    EXPECT_TRUE(test::openssl_ed25519_verify(key.public_key(),
                                             test::concatenated(signature_bytes, comment),
                                             std::span<const std::uint8_t, 64>(global.data(), 64)));
}

// The comment with carriage returns inside the line is accepted here. One at the end of the line
// is refused in the next test, where it would read as part of the line end.
INSTANTIATE_TEST_SUITE_P(Sizes, SignRoundTrip,
                         testing::Values(RoundTrip{0, "timestamp:1765843200\tfile:update.bin"},
                                         RoundTrip{1, ""}, RoundTrip{4'095, "Grüße, 更新 ✓"},
                                         RoundTrip{4'096, "a\tb\tc"},
                                         RoundTrip{1'048'576, std::string(5'000, 'x')},
                                         RoundTrip{1'048'577, "\r inside\r ok"},
                                         RoundTrip{3 * 1'048'576 + 7, "timestamp:0"}),
                         [](const testing::TestParamInfo<RoundTrip>& param_info) {
                             // The name is made from the size alone, and GoogleTest needs unique
                             // names within a suite, so two rows must not share a size.
                             return "size_" + std::to_string(param_info.param.size);
                         });

TEST(SignComments, OnlyOneLineOfUtf8IsAccepted) {
    const SecretKey key = fixed_key();
    // The last two are not UTF-8: 0xC3 opens a two-byte sequence that "(" cannot complete, and
    // 0xFF occurs in no sequence.
    for (const std::string_view bad : {"two\nlines", "ends in CR\r", "\xC3(", "\xFF"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(key.public_key_text(bad).error().kind(), SignErrorKind::InvalidComment);
        EXPECT_EQ(key.encode_unencrypted(bad).error().kind(), SignErrorKind::InvalidComment);
        // A refused comment leaves the signer as it was: the same signer then signs the payload.
        auto signer = key.sign_stream();
        ASSERT_TRUE(signer);
        signer->update(test::as_bytes("pay"));
        // std::move is only a cast here: the refused finalize takes nothing from the signer, so
        // updating it further is valid.
        EXPECT_EQ(std::move(*signer).finalize(bad).error().kind(), SignErrorKind::InvalidComment);
        signer->update(test::as_bytes("load"));
        const auto text = std::move(*signer).finalize("ok");
        ASSERT_TRUE(text);
        // Ed25519 signatures are deterministic, so equal texts show that the refused attempt left
        // no trace in the hash of "pay" and "load".
        EXPECT_EQ(*text, sign_text(key, test::as_bytes("payload"), "ok"));
    }
}

TEST(SecretKeyFile, DecodesToTheSameKey) {
    const SecretKey key = fixed_key();
    const auto encrypted =
        SecretKeyTestAccess::encode(key, "correct horse", "release key", TEST_KDF_COST).value();
    const auto plain = key.encode_unencrypted("release key").value();
    EXPECT_TRUE(encrypted.text().starts_with("untrusted comment: release key\n"));
    EXPECT_TRUE(plain.text().starts_with("untrusted comment: UNENCRYPTED release key\n"));
    EXPECT_TRUE(*SecretKey::is_encrypted(encrypted.text()));
    EXPECT_FALSE(*SecretKey::is_encrypted(plain.text()));

    const std::array<std::uint8_t, 64> digest{};
    // Signing with the decoded key and comparing the results checks the secret half without
    // reading it out.
    const auto expected = SecretKeyTestAccess::sign_message(key, digest);
    for (const auto* text : {&encrypted, &plain}) {
        // Both files get the passphrase: the plain one does not need it and opens all the same.
        const auto decoded = SecretKey::decode(text->text(), "correct horse");
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->key_id(), key.key_id());
        EXPECT_EQ(decoded->public_key(), key.public_key());
        EXPECT_EQ(SecretKeyTestAccess::sign_message(*decoded, digest), expected);
    }
    // Line ends of another system and a lost final line feed change nothing.
    const auto first_line_end = encrypted.text().find('\n');
    // Only the comment line gains a carriage return. The checksum covers that line, so decode has
    // to drop the "\r" before it computes the checksum.
    const std::string crlf = std::string(encrypted.text().substr(0, first_line_end)) + "\r" +
                             std::string(encrypted.text().substr(first_line_end));
    EXPECT_TRUE(SecretKey::decode(crlf, "correct horse"));
    EXPECT_TRUE(SecretKey::decode(plain.text().substr(0, plain.text().size() - 1), ""));

    EXPECT_EQ(SecretKey::decode(encrypted.text(), "correct horsE").error().kind(),
              SignErrorKind::WrongPassphrase);
    // An empty passphrase on an encrypted file is simply a wrong one and has no error kind of its
    // own.
    EXPECT_EQ(SecretKey::decode(encrypted.text(), "").error().kind(),
              SignErrorKind::WrongPassphrase);
}

TEST(SecretKeyFile, GeneratedKeysDiffer) {
    const auto a = SecretKey::generate();
    const auto b = SecretKey::generate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->key_id(), b->key_id());
    EXPECT_NE(a->public_key(), b->public_key());
}

// Every byte changed (two ways) and every truncation that loses content: InvalidEncoding, never
// a key and never WrongPassphrase, for both forms of the file.
TEST(SecretKeyFile, EveryDamageIsInvalidEncoding) {
    const SecretKey key = fixed_key();
    const auto encrypted = SecretKeyTestAccess::encode(key, "pw", "k", TEST_KDF_COST).value();
    const auto plain = key.encode_unencrypted("k").value();
    for (const auto* file : {&encrypted, &plain}) {
        const std::string text(file->text());
        for (std::size_t i = 0; i < text.size(); ++i) {
            // 0x01 often turns one base64 character into another, such as 'B' into 'C', which
            // leaves it to later checks to notice. 0x80 takes the byte out of ASCII.
            for (const int flip : {0x01, 0x80}) {
                std::string damaged = text;
                damaged[i] = static_cast<char>(damaged[i] ^ flip);
                const auto decoded = SecretKey::decode(damaged, "pw");
                ASSERT_FALSE(decoded) << "byte " << i << " ^ " << flip;
                // The passphrase given is the right one, and damage to the ciphertext must still
                // be reported as damage. That holds only if the checksum is tested before the file
                // is decrypted.
                ASSERT_EQ(decoded.error().kind(), SignErrorKind::InvalidEncoding) << "byte " << i;
            }
        }
        // Stops short of the text that lacks just its last character, the final line feed, since
        // that one still decodes: for 200 characters the lengths run from 0 to 198.
        for (std::size_t length = 0; length + 1 < text.size(); ++length) {
            const auto decoded = SecretKey::decode(text.substr(0, length), "pw");
            ASSERT_FALSE(decoded) << "length " << length;
            ASSERT_EQ(decoded.error().kind(), SignErrorKind::InvalidEncoding)
                << "length " << length;
        }
    }
}

// Intact files (the checksum made anew) whose header this version does not take.
TEST(SecretKeyFile, ForeignHeadersAreRefusedByName) {
    using namespace sign_detail;
    const SecretKey key = fixed_key();
    const SecretKey other = fixed_key(9);
    const std::string comment_line = "untrusted comment: k";
    const auto bytes_of = [&](const SecretText& file) {
        const auto lines = test::reference_lines(file.text());
        return *base64::Base64::decode_to_vec(lines[1]);
    };
    const auto encrypted =
        bytes_of(SecretKeyTestAccess::encode(key, "pw", "k", TEST_KDF_COST).value());
    const auto plain = bytes_of(key.encode_unencrypted("k").value());
    const auto other_plain = bytes_of(other.encode_unencrypted("k").value());
    // Takes the bytes by value, so the base files stay intact from case to case. The checksum is
    // an unkeyed BLAKE2b over the comment line without its line feed, then every byte before
    // OFFSET_CHECKSUM; hashing the line feed too would make every rebuilt file invalid. The text
    // ends without a line feed, which decode accepts.
    const auto rebuilt = [&](std::vector<std::uint8_t> bytes, const std::string& line) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, CHECKSUM_LENGTH);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(line.data()),
                                  line.size());
        crypto_generichash_update(&state, bytes.data(), OFFSET_CHECKSUM);
        crypto_generichash_final(&state, &bytes[OFFSET_CHECKSUM], CHECKSUM_LENGTH);
        std::string text = line + "\n";
        base64::encode_append(bytes, text);
        return text;
    };
    // `value` overwrites the bytes of a copy of `base` from `offset` on, and `expected` is the
    // error that decode must then give.
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* base;
        std::size_t offset;
        std::vector<std::uint8_t> value;
        SignErrorKind expected;
    };
    // The cost fields are little-endian, and memory counts KiB: {1, 0, 0x10, 0} is 0x100001 =
    // 1,048,577 KiB, one above 1 GiB. The other key's public key carries the same KEY_ID, so the
    // refusal has to come from the public key not matching the secret one.
    const std::vector<Case> cases{
        {"magic", &plain, 0, {'Q', 'G', 'S', 'X'}, SignErrorKind::InvalidEncoding},
        {"version 2", &plain, OFFSET_VERSION, {2}, SignErrorKind::UnsupportedAlgorithm},
        {"algorithm ED", &plain, OFFSET_ALGORITHM, {'E', 'D'}, SignErrorKind::UnsupportedAlgorithm},
        {"KDF without cipher", &encrypted, OFFSET_CIPHER, {0}, SignErrorKind::UnsupportedAlgorithm},
        {"unknown KDF", &encrypted, OFFSET_KDF, {2}, SignErrorKind::UnsupportedAlgorithm},
        {"no passes", &encrypted, OFFSET_PASSES, {0, 0, 0, 0}, SignErrorKind::UnsupportedAlgorithm},
        {"65 passes",
         &encrypted,
         OFFSET_PASSES,
         {65, 0, 0, 0},
         SignErrorKind::UnsupportedAlgorithm},
        {"4 GiB + 1 KiB",
         &encrypted,
         OFFSET_MEMORY,
         {1, 0, 0x40, 0},
         SignErrorKind::UnsupportedAlgorithm},
        {"17 passes",
         &encrypted,
         OFFSET_PASSES,
         {17, 0, 0, 0},
         SignErrorKind::UnsupportedAlgorithm},
        {"1 GiB + 1 KiB",
         &encrypted,
         OFFSET_MEMORY,
         {1, 0, 0x10, 0},
         SignErrorKind::UnsupportedAlgorithm},
        // At the limit of passes (the memory kept small): taken, and the KDF runs, so the
        // passphrase that opened the file with other passes no longer does.
        {"16 passes", &encrypted, OFFSET_PASSES, {16, 0, 0, 0}, SignErrorKind::WrongPassphrase},
        {"salt in a plain file", &plain, OFFSET_SALT, {1}, SignErrorKind::InvalidEncoding},
        {"tag in a plain file", &plain, OFFSET_TAG + 15, {1}, SignErrorKind::InvalidEncoding},
        {"another key's public key", &plain, OFFSET_SEALED + 40,
         std::vector<std::uint8_t>(other_plain.begin() + OFFSET_SEALED + 40,
                                   other_plain.begin() + OFFSET_TAG),
         SignErrorKind::InvalidEncoding},
        // Flipped, not set: a random ciphertext byte may already hold any given value.
        {"changed ciphertext",
         &encrypted,
         OFFSET_SEALED + 9,
         {static_cast<std::uint8_t>(encrypted[OFFSET_SEALED + 9] ^ 0x55U)},
         SignErrorKind::WrongPassphrase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = *c.base;
        std::ranges::copy(c.value, bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
        const auto decoded = SecretKey::decode(rebuilt(bytes, comment_line), "pw");
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind(), c.expected);
        // The program asks is_encrypted before it reads a passphrase: a header refused there
        // is refused before any passphrase and any KDF.
        if (c.expected == SignErrorKind::UnsupportedAlgorithm) {
            const auto encrypted_or_not = SecretKey::is_encrypted(rebuilt(bytes, comment_line));
            ASSERT_FALSE(encrypted_or_not);
            EXPECT_EQ(encrypted_or_not.error().kind(), c.expected);
        }
    }
    // Without this control, a mistake in `rebuilt` would make the InvalidEncoding cases pass for
    // the wrong reason. It also shows that the header decides the form of the file: this plain
    // file opens although its comment line lacks the word UNENCRYPTED.
    EXPECT_TRUE(
        SecretKey::decode(rebuilt(plain, comment_line), "pw"));  // the rebuilding itself is sound
}

// The wipe that every secret text goes through clears the whole buffer, capacity included, and
// keeps the buffer (no freed copy left behind). What libsodium's guarded memory holds (the key
// itself, derived keys, plaintexts) is wiped by sodium_free.
TEST(SecretText, WipeClearsTheWholeBuffer) {
    // 200 characters are too many for the string's internal buffer, so the text lies on the heap.
    // Shrinking to 150 leaves old characters beyond the size, which a wipe of size() bytes alone
    // would miss.
    std::string text(200, 's');
    text.resize(150);
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    sign_detail::wipe(text);
    EXPECT_TRUE(text.empty());
    // Must be an ASSERT: had the string changed its buffer, `buffer` would point to freed memory
    // and the next line would read it.
    ASSERT_EQ(text.data(), buffer);
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == 0; }));
}

TEST(SignErrors, EveryKindHasItsNameAndSentence) {
    for (const auto kind : {SignErrorKind::InvalidEncoding, SignErrorKind::UnsupportedAlgorithm,
                            SignErrorKind::OutOfMemory, SignErrorKind::WrongPassphrase,
                            SignErrorKind::InvalidComment, SignErrorKind::LibraryUnavailable}) {
        const SignError error(kind);
        EXPECT_FALSE(error.message().empty());
        // The two sides are opposites for every kind, so this holds only if the name is
        // "InvalidEncoding" for that kind and for no other in the list.
        EXPECT_NE(error.name() == "InvalidEncoding", kind != SignErrorKind::InvalidEncoding);
    }
}

TEST(EncodedText, IsStandardBase64OfTheText) {
    // Lengths 0 to 3 go through each ending: nothing at all, two padding characters, one, and
    // none.
    for (const std::string_view text : {"", "a", "ab", "abc", "untrusted comment: x\nRWQ=\n"}) {
        EXPECT_EQ(*encoded_text(text), test::base64_encode(text));
    }
    std::string ours;
    // 192 bytes are 64 whole groups of three, so the result is 256 characters without padding.
    base64::encode_append(test::random_bytes(3 * 64, 5), ours);
    EXPECT_EQ(ours, test::base64_encode(test::random_bytes(3 * 64, 5)));
    // Every 6-bit value through the constant-time symbol function.
    for (unsigned v = 0; v < 64; ++v) {
        // Going to the symbol and back returns each value only if no two values share a symbol.
        EXPECT_EQ(base64::symbol_value(
                      static_cast<std::uint8_t>(base64::symbol_of(static_cast<std::uint8_t>(v)))),
                  v);
    }
}

}  // namespace
}  // namespace quillgate
