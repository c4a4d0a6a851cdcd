/*
 * Pins down how Signature::decode takes a four-line signature text apart and which error it gives
 * for a text it refuses. Most tests start from a default SignatureText, change a member or two and
 * let text() assemble the lines, encoding both Base64 lines afresh; damage to the Base64
 * characters themselves is done on the finished text. The bytes are plain runs and not real
 * signatures, since decoding verifies nothing. Malformed texts are tried with a supported and an
 * unsupported algorithm, which fixes the order of the checks: form first, algorithm last.
 */
#include "quillgate/signature.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "crypto/allocation_counter.hpp"
#include "lib/unverified_comment.hpp"
#include "support/base64_text.hpp"

namespace quillgate {
namespace {

using test::base64_encode;

// Distinct bytes in every field, so that a field read from the wrong offset shows.
template <std::size_t N>
std::array<std::uint8_t, N> byte_run(std::uint8_t first) {
    std::array<std::uint8_t, N> out{};
    // The values stay distinct as long as N is at most 256 and would wrap to zero past 0xFF; the
    // longest run here ends at 0xCF.
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// The three runs cover 0x01 to 0x08, 0x40 to 0x7F and 0x90 to 0xCF. They share no byte, so a wrong
// value also tells which field it came from.
const KeyId KEY_ID = byte_run<8>(0x01);
const std::array<std::uint8_t, 64> ED25519_SIGNATURE = byte_run<64>(0x40);
const std::array<std::uint8_t, 64> GLOBAL_SIGNATURE = byte_run<64>(0x90);

// A signature text assembled from its fields; each test changes what it is about. The text
// fields are literals.
struct SignatureText {
    // The views own nothing, so whatever a test assigns to them must outlive the fixture; a
    // temporary string would not.
    std::string_view untrusted_comment = "untrusted comment: signature from updater key";
    std::string_view algorithm = "ED";
    // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature.
    std::size_t signature_field_bytes = 74;  // the field is cut or padded with 0x5A to this
    // The prefix is part of the member, so that a test can damage it.
    std::string_view trusted_comment_line =
        "trusted comment: timestamp:1700000000\tfile:update.bin";
    std::size_t global_signature_bytes = 64;
    std::string_view line_end = "\n";
    std::size_t lines = 4;                   // how many of the four lines to write
    std::string_view after_last_line = "\n";  // the final line end and whatever follows

    std::string signature_line() const {
        std::vector<std::uint8_t> field(algorithm.begin(), algorithm.end());
        field.insert(field.end(), KEY_ID.begin(), KEY_ID.end());
        field.insert(field.end(), ED25519_SIGNATURE.begin(), ED25519_SIGNATURE.end());
        // Cuts from the end or pads there, so the algorithm and the key id stay in place for the
        // sizes used here. 74 bytes are 24 groups of three and two more, which makes 100
        // characters ending in one "=".
        field.resize(signature_field_bytes, 0x5A);
        return base64_encode(field);
    }
    std::string global_line() const {
        std::vector<std::uint8_t> global(GLOBAL_SIGNATURE.begin(), GLOBAL_SIGNATURE.end());
        global.resize(global_signature_bytes, 0x5A);
        return base64_encode(global);
    }
    // line_end goes between lines only, and after_last_line follows the last line written,
    // whichever that is. With lines = 0 the result is empty, without even a line end.
    std::string text() const {
        const std::string all[] = {std::string(untrusted_comment), signature_line(),
                                   std::string(trusted_comment_line), global_line()};
        std::string out;
        for (std::size_t i = 0; i < lines; ++i) {
            if (i != 0) out.append(line_end);
            out.append(all[i]);
        }
        if (lines != 0) out.append(after_last_line);
        return out;
    }
};

TEST(SignatureDecode, ReadsEveryField) {
    const SignatureText fixture;
    ASSERT_EQ(fixture.signature_line().size(), 100U);
    ASSERT_EQ(fixture.global_line().size(), 88U);
    const auto signature = Signature::decode(fixture.text());
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature->untrusted_comment(), fixture.untrusted_comment);
    // The comment text comes back without its "trusted comment: " prefix, while the untrusted
    // comment above is returned as the whole line.
    EXPECT_EQ(unverified_comment_text(*signature), "timestamp:1700000000\tfile:update.bin");
    EXPECT_EQ(signature->key_id(), KEY_ID);
    EXPECT_EQ(signature->signature(), ED25519_SIGNATURE);
    EXPECT_EQ(signature->global_signature(), GLOBAL_SIGNATURE);
    EXPECT_TRUE(signature->is_non_legacy());
}

TEST(SignatureDecode, LegacyAlgorithmDecodesWithTheModeFlagClear) {
    SignatureText fixture;
    fixture.algorithm = "Ed";
    const auto signature = Signature::decode(fixture.text());
    ASSERT_TRUE(signature.has_value());
    EXPECT_FALSE(signature->is_non_legacy());
    EXPECT_EQ(signature->key_id(), KEY_ID);
}

// A named change to a fresh default fixture. The lambdas capture nothing, so they convert to this
// plain function pointer and the name can label a failure.
struct Variant {
    const char* name;
    void (*change)(SignatureText&);
};

TEST(SignatureDecode, AcceptedLayouts) {
    struct Accepted {
        Variant variant;
        std::string untrusted_comment;
        std::string comment_text;
    };
    const std::string default_comment(SignatureText().untrusted_comment);
    const std::string default_text = "timestamp:1700000000\tfile:update.bin";
    const Accepted cases[] = {
        {{"no final line feed", [](SignatureText& s) { s.after_last_line = ""; }},
         default_comment,
         default_text},
        {{"carriage returns before the line feeds",
          [](SignatureText& s) {
              s.line_end = "\r\n";
              s.after_last_line = "\r\n";
          }},
         default_comment,
         default_text},
        {{"empty untrusted comment", [](SignatureText& s) { s.untrusted_comment = ""; }},
         "",
         default_text},
        {{"lines behind line 4",
          [](SignatureText& s) { s.after_last_line = "\nnot base64 at all\n\xC3\xA9\n\n"; }},
         default_comment,
         default_text},
        {{"empty comment text",
          [](SignatureText& s) { s.trusted_comment_line = "trusted comment: "; }},
         default_comment,
         ""},
        {{"two spaces", [](SignatureText& s) { s.trusted_comment_line = "trusted comment:  x"; }},
         default_comment,
         " x"},
        {{"lone carriage returns stay",
          [](SignatureText& s) {
              // The trusted comment line ends in two carriage returns before its line feed. Only
              // the second belongs to the line end, so the text expected is "c\rd\r" with the
              // first one kept.
              s.line_end = "\r\n";
              s.untrusted_comment = "a\rb";
              s.trusted_comment_line = "trusted comment: c\rd\r";
          }},
         "a\rb",
         "c\rd\r"},
        {{"characters beyond ASCII",
          [](SignatureText& s) {
              // These are sequences of two, three and four bytes, which must pass through
              // unchanged.
              s.untrusted_comment = "\xC3\xA9";
              s.trusted_comment_line = "trusted comment: \xE2\x82\xAC\xF0\x9D\x84\x9E";
          }},
         "\xC3\xA9",
         "\xE2\x82\xAC\xF0\x9D\x84\x9E"},
    };
    for (const Accepted& c : cases) {
        SignatureText fixture;
        c.variant.change(fixture);
        const auto signature = Signature::decode(fixture.text());
        ASSERT_TRUE(signature.has_value()) << c.variant.name;
        EXPECT_EQ(signature->untrusted_comment(), c.untrusted_comment) << c.variant.name;
        EXPECT_EQ(unverified_comment_text(*signature), c.comment_text) << c.variant.name;
        // The global signature stands on the fourth line, so finding it intact shows that the
        // lines were counted correctly in this layout.
        EXPECT_EQ(signature->global_signature(), GLOBAL_SIGNATURE) << c.variant.name;
    }
}

// Every malformed text is InvalidEncoding, whatever its algorithm bytes: the algorithm is only
// judged once the rest is well-formed.
TEST(SignatureDecode, MalformedTextIsInvalidEncoding) {
    // Signature fields of 73 and 75 bytes still encode to 100 characters, and a global signature
    // of 65 bytes to 88, just like the right sizes. Only the padding differs, so the length of the
    // line is not enough and the decoded size must be checked. 63 bytes give 84 characters and
    // fail on length already.
    const Variant variants[] = {
        {"empty text", [](SignatureText& s) { s.lines = 0; }},
        {"one line", [](SignatureText& s) { s.lines = 1; }},
        {"two lines", [](SignatureText& s) { s.lines = 2; }},
        {"three lines", [](SignatureText& s) { s.lines = 3; }},
        {"three lines, no final line feed",
         [](SignatureText& s) {
             s.lines = 3;
             s.after_last_line = "";
         }},
        {"signature field of 73 bytes", [](SignatureText& s) { s.signature_field_bytes = 73; }},
        {"signature field of 75 bytes", [](SignatureText& s) { s.signature_field_bytes = 75; }},
        {"global signature of 63 bytes", [](SignatureText& s) { s.global_signature_bytes = 63; }},
        {"global signature of 65 bytes", [](SignatureText& s) { s.global_signature_bytes = 65; }},
        {"empty global signature line", [](SignatureText& s) { s.global_signature_bytes = 0; }},
        {"lone carriage return after line 4", [](SignatureText& s) { s.after_last_line = "\r"; }},
        {"prefix without the space",
         [](SignatureText& s) { s.trusted_comment_line = "trusted comment:"; }},
        {"prefix without the space, text behind",
         [](SignatureText& s) { s.trusted_comment_line = "trusted comment:x"; }},
        {"capital T", [](SignatureText& s) { s.trusted_comment_line = "Trusted comment: x"; }},
        {"tab for the space",
         [](SignatureText& s) { s.trusted_comment_line = "trusted comment:\tx"; }},
        {"prefix cut short", [](SignatureText& s) { s.trusted_comment_line = "trusted comment"; }},
        {"empty trusted comment line", [](SignatureText& s) { s.trusted_comment_line = ""; }},
        {"leading space", [](SignatureText& s) { s.trusted_comment_line = " trusted comment: x"; }},
        // The whole text must be UTF-8, checked before anything else, as the tool checks it.
        {"untrusted comment not UTF-8",
         [](SignatureText& s) { s.untrusted_comment = "untrusted comment: \xFF"; }},
        {"trusted comment not UTF-8",
         [](SignatureText& s) { s.trusted_comment_line = "trusted comment: \xC0\xAF"; }},
        {"trusted comment with a surrogate",
         [](SignatureText& s) { s.trusted_comment_line = "trusted comment: \xED\xB0\x80"; }},
        {"ignored line not UTF-8", [](SignatureText& s) { s.after_last_line = "\n\xFE\n"; }},
        {"text ends inside a sequence",
         [](SignatureText& s) { s.after_last_line = "\n\xF0\x9D\x84"; }},
    };
    for (const std::string_view algorithm : {"ED", "EX"}) {
        for (const Variant& variant : variants) {
            SignatureText fixture;
            // No variant touches the algorithm, so it survives the change below. With EX a decoder
            // that judged the algorithm too early would answer UnsupportedAlgorithm.
            fixture.algorithm = algorithm;
            variant.change(fixture);
            EXPECT_EQ(Signature::decode(fixture.text()),
                      std::unexpected(Error(ErrorKind::InvalidEncoding)))
                << algorithm << ": " << variant.name;
        }
    }
}

TEST(SignatureDecode, BrokenBase64LinesAreInvalidEncoding) {
    const SignatureText fixture;
    const std::string good = fixture.text();
    const std::string signature_line = fixture.signature_line();
    const std::string global_line = fixture.global_line();
    // The good text with one Base64 line cut to its first `keep` characters and framed.
    const auto edited = [&good](const std::string& line, std::string_view before, std::size_t keep,
                                std::string_view after) {
        std::string with(before);
        with.append(line, 0, keep).append(after);
        // Works on a copy, so each case carries a single fault and the other lines stay good.
        std::string text = good;
        return text.replace(text.find(line), line.size(), with);
    };
    // The signature line ends in one "=" and the global line in two. Keeping 99 characters drops
    // the padding, and 99 with "==" has one too many. 98 with "_=" keeps the length but swaps the
    // last data character, and 86 with "=A" keeps it but puts data behind padding. The others add
    // a space or a tab, or lose one "=".
    const std::string cases[] = {
        edited(signature_line, " ", 100, ""), edited(signature_line, "", 100, " "),
        edited(signature_line, "", 99, ""),   edited(signature_line, "", 99, "=="),
        edited(signature_line, "", 98, "_="),  // URL-safe alphabet
        edited(global_line, "", 87, ""),      edited(global_line, "", 88, "\t"),
        edited(global_line, "", 86, "=A"),
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(Signature::decode(text), std::unexpected(Error(ErrorKind::InvalidEncoding)))
            << testing::PrintToString(text);
    }
}

// The two Base64 lines can only be 100 and 88 characters long: longer ones are refused before
// they are decoded, so a hostile text costs no memory in proportion to its length.
TEST(SignatureDecode, LongBase64LinesAreRefusedWithoutAllocating) {
    const SignatureText fixture;
    const std::string good = fixture.text();
    const std::string long_tail(1 << 20, 'A');
    std::string long_signature_line = good;
    // The tail goes in after the 100th character, so the line begins as the good one and only its
    // length, now 1048676, gives it away.
    long_signature_line.insert(good.find(fixture.signature_line()) + 100, long_tail);
    std::string long_global_line = good;
    long_global_line.insert(good.find(fixture.global_line()) + 88, long_tail);
    for (const std::string& text : {long_signature_line, long_global_line}) {
        // The copies of the texts are made before the loop starts. The count is read right before
        // decode and again right after it, ahead of the other assertion, so that only decode is
        // measured.
        const std::size_t before = test::allocations();
        const auto signature = Signature::decode(text);
        EXPECT_EQ(test::allocations(), before);
        EXPECT_EQ(signature, std::unexpected(Error(ErrorKind::InvalidEncoding)));
    }
}

TEST(SignatureDecode, OnlyEdAndEDAreSupported) {
    for (const std::string_view algorithm : {"EX", "ed", "eD", "DE", "EE", "E\0"}) {
        SignatureText fixture;
        // A string_view made from the literal "E\0" stops at the zero byte and has length 1.
        // Taking two bytes from its data brings the zero back, so the field keeps its 74 bytes and
        // only the algorithm is wrong.
        fixture.algorithm = std::string_view(algorithm.data(), 2);
        EXPECT_EQ(Signature::decode(fixture.text()),
                  std::unexpected(Error(ErrorKind::UnsupportedAlgorithm)))
            << testing::PrintToString(fixture.algorithm);
    }
}

}  // namespace
}  // namespace quillgate
