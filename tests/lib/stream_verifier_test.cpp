/*
 * Checks the streaming verifier from start to verdict: a key text and a signature text are
 * decoded, the key starts a verifier for the signature, the payload goes in by updates, and
 * finalize decides. Errors can surface at two points: key id and mode are judged when the verifier
 * starts, while changes to signed data show only at finalize. Most tests sign a payload at run
 * time, alter one input and run the whole path through parse and verify_in_pieces. The later tests
 * drive the verifier by hand to control the lifetime of the key and signature.
 */
#include "quillgate/stream_verifier.hpp"

#include <gtest/gtest.h>

#include "lib/key_id_hex.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/unverified_comment.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "support/oracle.hpp"
#include "support/signer.hpp"

namespace quillgate {
namespace {

using test::sign_payload;
using test::SignOptions;

constexpr auto& random_payload = test::random_bytes;

// Owns both decoded halves, so a test can start several verifiers from them or destroy them
// together. Nothing here says that they match; that is judged by verify_stream.
struct Parsed {
    PublicKey key;
    Signature signature;
};

Parsed parse(const std::string& key_text, const std::string& signature_text) {
    auto key = PublicKey::decode(key_text);
    auto signature = Signature::decode(signature_text);
    EXPECT_TRUE(key.has_value());
    EXPECT_TRUE(signature.has_value());
    return {std::move(*key), std::move(*signature)};
}

Parsed parse(const test::SignedFixture& f) { return parse(f.key_text, f.signature_text); }

// Feeds `payload` cut into pieces of the given sizes (cycled), with an empty update between pieces.
std::expected<void, Error> verify_in_pieces(const Parsed& p, std::span<const std::uint8_t> payload,
                                            std::vector<std::size_t> pieces) {
    // A refusal at the start and one at the end come back as the same Error type, so a caller sees
    // the kind but not the stage.
    auto verifier = p.key.verify_stream(p.signature);
    if (!verifier) return std::unexpected(verifier.error());
    std::size_t at = 0, i = 0;
    while (at < payload.size()) {
        // The last piece is clipped to what is left, so a size above the payload's gives a single
        // update. Sizes must be nonzero and the list nonempty, or the loop could not advance.
        const std::size_t n = std::min(pieces[i++ % pieces.size()], payload.size() - at);
        verifier->update(payload.subspan(at, n));
        verifier->update({});
        at += n;
    }
    // The success value carries the trusted comment; only the verdict is passed on.
    const auto verified = verifier->finalize();
    if (!verified) return std::unexpected(verified.error());
    return {};
}

TEST(StreamVerifier, VerdictDoesNotDependOnHowThePayloadIsCut) {
    const auto payload = random_payload(3 * 128 * 1024 + 77, 1);
    const Parsed p = parse(sign_payload(payload, {}));
    // The sizes 127, 128, 129 put the cuts at 127, 255 and 384, so they fall just before multiples
    // of 128 and then on one. The sizes 256, 1, 255 cut at 256, 257 and 512. 1 << 20 exceeds the
    // 393293 payload bytes and is fed whole.
    for (const auto& pieces : std::vector<std::vector<std::size_t>>{
             {payload.size()}, {1}, {127, 128, 129}, {1 << 20}, {256, 1, 255}}) {
        EXPECT_TRUE(verify_in_pieces(p, payload, pieces).has_value()) << pieces.front();
    }
}

TEST(StreamVerifier, EmptyPayloadNeedsNoUpdate) {
    const Parsed p = parse(sign_payload({}, {}));
    auto verifier = p.key.verify_stream(p.signature);
    ASSERT_TRUE(verifier.has_value());
    EXPECT_TRUE(verifier->finalize().has_value());
}

TEST(StreamVerifier, KeyIdIsCheckedBeforeTheMode) {
    const std::vector<std::uint8_t> payload{'x'};
    SignOptions other_key_legacy;
    other_key_legacy.legacy = true;
    // Replaces the id in the signature only, so the key keeps its own. This signature is wrong in
    // both id and mode, and the error kind shows which check ran first.
    other_key_legacy.signature_key_id = std::array<std::uint8_t, 8>{9, 9, 9, 9, 9, 9, 9, 9};
    const Parsed a = parse(sign_payload(payload, other_key_legacy));
    const Error wrong_key = a.key.verify_stream(a.signature).error();
    EXPECT_EQ(wrong_key.kind(), ErrorKind::UnexpectedKeyId);
    // Both key ids are named: the key's, then the signature's.
    EXPECT_EQ(wrong_key.message(),
              "The signature was created with a different key than the one provided: expected "
              "key id " +
                  key_id_hex(a.key.key_id()) + ", found 0909090909090909");

    SignOptions legacy;
    legacy.legacy = true;
    const Parsed b = parse(sign_payload(payload, legacy));
    EXPECT_EQ(b.key.verify_stream(b.signature).error(), Error(ErrorKind::UnsupportedLegacyMode));
}

// Flips one bit of the decoded field at `offset` inside line `line` of the signature text by
// re-encoding that line; returns the changed text.
std::string with_field_bit_flipped(const std::string& text, int line, std::size_t offset);

TEST(StreamVerifier, AnyChangeToSignedDataIsInvalidSignature) {
    const auto payload = random_payload(1000, 2);
    const auto fixture = sign_payload(payload, {});

    {
        auto tampered = payload;
        tampered[500] ^= 1;
        // Parsing the untouched fixture isolates the payload as the only difference: one bit of
        // byte 500.
        const Parsed p = parse(fixture);
        EXPECT_EQ(verify_in_pieces(p, tampered, {4096}).error(),
                  Error(ErrorKind::InvalidSignature));
    }
    struct Case {
        const char* what;
        int line;
        std::size_t offset;
    };
    for (const Case c : {Case{"signature R", 1, 10}, Case{"signature S", 1, 10 + 40},
                         Case{"global signature", 3, 0}, Case{"global signature S", 3, 63}}) {
        const Parsed p = parse(fixture.key_text,
                               with_field_bit_flipped(fixture.signature_text, c.line, c.offset));
        EXPECT_EQ(verify_in_pieces(p, payload, {4096}).error(), Error(ErrorKind::InvalidSignature))
            << c.what;
    }
    {
        std::string text = fixture.signature_text;
        const auto at = text.find("timestamp");
        ASSERT_NE(at, std::string::npos);
        // Changing the case of one letter keeps the text well-formed, so decoding still succeeds
        // and only finalize can refuse it.
        text[at] = 'T';
        const Parsed p = parse(fixture.key_text, text);
        EXPECT_EQ(verify_in_pieces(p, payload, {4096}).error(), Error(ErrorKind::InvalidSignature));
    }
}

TEST(StreamVerifier, UntrustedCommentsAreNotCovered) {
    const auto payload = random_payload(100, 3);
    auto fixture = sign_payload(payload, {});
    fixture.key_text.replace(0, fixture.key_text.find('\n'), "untrusted comment: changed");
    fixture.signature_text.replace(0, fixture.signature_text.find('\n'), "");
    const Parsed p = parse(fixture);
    EXPECT_TRUE(verify_in_pieces(p, payload, {7}).has_value());
}

TEST(StreamVerifier, EmptyCommentTextSignsTheSignatureBytesAlone) {
    SignOptions o;
    o.trusted_comment = "";
    const auto payload = random_payload(10, 4);
    const Parsed p = parse(sign_payload(payload, o));
    EXPECT_EQ(unverified_comment_text(p.signature), "");
    EXPECT_TRUE(verify_in_pieces(p, payload, {3}).has_value());
}

// The verifier keeps what it needs: made from temporaries, or outliving the key and the signature
// it came from, it reads no freed memory (AddressSanitizer would report it) and still decides.
TEST(StreamVerifier, OutlivesTheKeyAndSignatureItWasMadeFrom) {
    const auto payload = random_payload(300, 5);
    SignOptions long_comment;
    long_comment.trusted_comment = std::string(200, 'c');  // held on the heap, not inline
    const auto fixture = sign_payload(payload, long_comment);

    auto from_temporaries = PublicKey::decode(fixture.key_text)
                                ->verify_stream(*Signature::decode(fixture.signature_text));
    ASSERT_TRUE(from_temporaries.has_value());
    from_temporaries->update(payload);
    // The comment was copied when the verifier started: its signature is long gone.
    const auto verified = from_temporaries->finalize();
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(verified->trusted_comment().text(), long_comment.trusted_comment);

    // The optional lets the test destroy the key and signature while the verifier is still in
    // scope.
    std::optional<Parsed> parsed = parse(fixture);
    auto verifier = parsed->key.verify_stream(parsed->signature);
    ASSERT_TRUE(verifier.has_value());
    // This comes before the first update, so all hashing and the final check run without the
    // objects the verifier came from.
    parsed.reset();
    verifier->update(std::span(payload).first(100));
    // A copy goes on from the same point, independently of the original.
    StreamVerifier copy = *verifier;
    copy.update(std::span(payload).subspan(100));
    EXPECT_TRUE(copy.finalize().has_value());
    // Resuming at 101 skips byte 100, so the original sees 299 of 300 bytes and must fail,
    // although its copy has already succeeded.
    verifier->update(std::span(payload).subspan(101));
    EXPECT_EQ(verifier->finalize(), std::unexpected(Error(ErrorKind::InvalidSignature)));
}

std::string with_field_bit_flipped(const std::string& text, int line, std::size_t offset) {
    std::vector<std::string> lines;
    for (const std::string_view l : test::reference_lines(text)) lines.emplace_back(l);
    // Lines count from 0. A line or offset out of range throws instead of leaving the text
    // unchanged, which would make a tampering test meaningless.
    auto bytes = test::reference_base64_decode(lines.at(static_cast<std::size_t>(line)));
    if (!bytes) throw std::runtime_error("not a Base64 line");
    bytes->at(offset) ^= 0x01;
    lines[static_cast<std::size_t>(line)] = test::base64_encode(*bytes);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace
}  // namespace quillgate
