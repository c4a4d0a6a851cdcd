// The C interface: every status it gives, its texts, and its agreement with the C++ API on the
// cases that the end-to-end tests put to the tool.
#include "quillgate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "capi/c_verify.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "quillgate/trusted_key_set.hpp"
#include "support/signer.hpp"

namespace quillgate {
namespace {

using test::c_verify;
using test::CHandle;
using test::COutcome;
using test::outcome;
using test::SignedFixture;
using test::SignOptions;
using test::with_error;

// The sequence of mt19937 is fixed by the C++ standard, so a given seed yields the same payload on
// each run and a failing case can be repeated. The cast keeps the low 8 bits of each draw.
std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// The error kinds and the statuses that mirror them.
constexpr std::pair<ErrorKind, quillgate_status> kKindStatuses[] = {
    {ErrorKind::InvalidEncoding, QUILLGATE_INVALID_ENCODING},
    {ErrorKind::InvalidSignature, QUILLGATE_INVALID_SIGNATURE},
    {ErrorKind::IoError, QUILLGATE_IO_ERROR},
    {ErrorKind::UnexpectedKeyId, QUILLGATE_UNEXPECTED_KEY_ID},
    {ErrorKind::UnsupportedAlgorithm, QUILLGATE_UNSUPPORTED_ALGORITHM},
    {ErrorKind::UnsupportedLegacyMode, QUILLGATE_UNSUPPORTED_LEGACY_MODE},
    {ErrorKind::OutOfMemory, QUILLGATE_OUT_OF_MEMORY},
    {ErrorKind::DuplicateKeyId, QUILLGATE_DUPLICATE_KEY_ID},
    {ErrorKind::FileNameMismatch, QUILLGATE_FILE_NAME_MISMATCH},
    {ErrorKind::Rollback, QUILLGATE_ROLLBACK},
    {ErrorKind::Expired, QUILLGATE_EXPIRED},
    {ErrorKind::MissingField, QUILLGATE_MISSING_FIELD},
    {ErrorKind::MalformedField, QUILLGATE_MALFORMED_FIELD},
    {ErrorKind::InvalidPolicy, QUILLGATE_INVALID_POLICY},
};

// Looks the kind up in the table above. A kind without a row records a test failure but still
// returns a status, so cpp_verify can go on to build its outcome and the comparison that follows
// still runs.
quillgate_status status_of(const Error& error) {
    for (const auto& [kind, status] : kKindStatuses) {
        if (kind == error.kind()) return status;
    }
    ADD_FAILURE() << "no status for " << error.name();
    return QUILLGATE_INTERNAL_ERROR;
}

// C and C++ name every failure alike; numbers that are no status have no name.
TEST(CInterface, KindStatusesCarryTheKindsTexts) {
    for (const auto& [kind, status] : kKindStatuses) {
        // The two enums must agree in number as well as in text, so renumbering a value on one
        // side alone fails here.
        EXPECT_EQ(static_cast<int>(kind), static_cast<int>(status));
        EXPECT_EQ(quillgate_status_name(status), Error(kind).name());
        EXPECT_EQ(quillgate_status_message(status), Error(kind).message());
    }
    EXPECT_STREQ(quillgate_status_name(QUILLGATE_OK), "Ok");
    EXPECT_STREQ(quillgate_status_name(QUILLGATE_VERIFIER_FINISHED), "VerifierFinished");
    // The cast lets plain integers reach the functions, as a C caller could pass them. Negative
    // numbers and numbers between or beyond the statuses must all end in the fixed fallback texts,
    // not in a null pointer.
    for (const int unknown : {-1, 4, 16, 31, 36}) {
        EXPECT_STREQ(quillgate_status_name(static_cast<quillgate_status>(unknown)), "Unknown");
        EXPECT_STREQ(quillgate_status_message(static_cast<quillgate_status>(unknown)),
                     "Unknown status");
    }
    EXPECT_STREQ(quillgate_version(), QUILLGATE_TEST_PROJECT_VERSION);
    // A null error answers without a crash.
    EXPECT_EQ(quillgate_error_status(nullptr), QUILLGATE_NULL_ARGUMENT);
    // The helper outcome() depends on these answers: it asks for the message, the OS error and the
    // path even when the call handed out no error, and so gets "", 0 and "".
    EXPECT_STREQ(quillgate_error_message(nullptr), "");
    EXPECT_EQ(quillgate_error_os_error(nullptr), 0);
    EXPECT_STREQ(quillgate_error_path(nullptr), "");
    // The CHandle wrappers skip their deleter when they hold null, so null has to be passed to the
    // free functions by hand to be tested.
    quillgate_error_free(nullptr);
    quillgate_public_key_free(nullptr);
    quillgate_signature_free(nullptr);
    quillgate_trusted_key_set_free(nullptr);
    quillgate_stream_verifier_free(nullptr);
}

// Decoded handles of one signed payload, for the calls under test.
struct Handles {
    // Google Test's ASSERT macros return from the function and cannot be used in a constructor,
    // hence EXPECT. After a failed decode the members hold whatever the call left in k and s,
    // which start out null. The null last argument shows that a caller may decline the error.
    Handles(const SignedFixture& f, const std::vector<std::uint8_t>& signed_payload)
        : fixture(f), payload(signed_payload) {
        quillgate_public_key* k = nullptr;
        quillgate_signature* s = nullptr;
        EXPECT_EQ(quillgate_public_key_decode(f.key_text.data(), f.key_text.size(), &k, nullptr),
                  QUILLGATE_OK);
        EXPECT_EQ(quillgate_signature_decode(f.signature_text.data(), f.signature_text.size(), &s,
                                             nullptr),
                  QUILLGATE_OK);
        key.reset(k);
        signature.reset(s);
    }
    // Gives a fresh verifier for the same key and signature on each call. Finalizing uses a
    // verifier up, so rows of the table that shared one would affect each other.
    CHandle<quillgate_stream_verifier> start() const {
        quillgate_stream_verifier* v = nullptr;
        EXPECT_EQ(quillgate_public_key_verify_stream(key.get(), signature.get(), &v, nullptr),
                  QUILLGATE_OK);
        return CHandle<quillgate_stream_verifier>(v);
    }
    SignedFixture fixture;
    std::vector<std::uint8_t> payload;
    CHandle<quillgate_public_key> key;
    CHandle<quillgate_signature> signature;
};

// Every status that an input or a misuse can bring about, each with the error handed out. The
// handle that a failing call would have made must stay null.
TEST(CInterface, StatusTable) {
    const auto payload = random_bytes(300, 1);
    const Handles good(test::sign_payload(payload, {}), payload);
    SignOptions other_key;
    // Only the id written into the signature differs from the key's. Decoding looks at one text at
    // a time and does not notice, so Handles can still be built; the clash shows once this
    // signature is started with a key.
    other_key.signature_key_id = std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1};
    const Handles other(test::sign_payload(payload, other_key), payload);
    SignOptions legacy;
    // A legacy signature decodes without an error. It is refused later, when a verification is
    // started with it.
    legacy.legacy = true;
    const Handles old_mode(test::sign_payload(payload, legacy), payload);
    const std::string key_text = good.fixture.key_text;
    std::string unsupported_key = key_text;
    // The search includes the newline so that it matches at the start of a line, and + 1 then
    // steps over it. Swapping two characters for two keeps the length and the line layout, so
    // decoding reaches the algorithm check and does not fail earlier as a bad encoding.
    unsupported_key.replace(unsupported_key.find("\nRW") + 1, 2, "RX");
    std::string unsupported_signature = good.fixture.signature_text;
    // The same swap for the signature, whose second line starts with RU where the key's starts
    // with RW.
    unsupported_signature.replace(unsupported_signature.find("\nRU") + 1, 2, "RX");
    // Cuts off the last line. The search starts at size - 2 to pass over the final newline, and +
    // 1 keeps the newline that ends the third line. For "a\nb\nc\nd\n", of 8 characters, rfind
    // starts at 6 and finds 5, so the first 6 characters remain: "a\nb\nc\n".
    const std::string three_lines = good.fixture.signature_text.substr(
        0, good.fixture.signature_text.rfind('\n', good.fixture.signature_text.size() - 2) + 1);

    const auto decode_key = [](const char* text, std::size_t length) {
        // The address of a local stands in for a stale handle. Null after a failure then proves
        // that the call wrote it; if the call left the output alone, the wrapper below would pass
        // this address to the free function.
        quillgate_public_key* key = reinterpret_cast<quillgate_public_key*>(&length);  // not null
        quillgate_error* error = nullptr;
        const quillgate_status status = quillgate_public_key_decode(text, length, &key, &error);
        const CHandle<quillgate_public_key> owned(key);
        if (status != QUILLGATE_OK) {
            EXPECT_EQ(key, nullptr);
        }
        return outcome(status, error);
    };
    const auto decode_signature = [](const std::string& text) {
        quillgate_signature* signature = nullptr;
        quillgate_error* error = nullptr;
        const quillgate_status status =
            quillgate_signature_decode(text.data(), text.size(), &signature, &error);
        // Ownership is taken before the check, so a handle that came back together with a failure
        // would be reported by the expectation and still be freed.
        const CHandle<quillgate_signature> owned(signature);
        if (status != QUILLGATE_OK) {
            EXPECT_EQ(signature, nullptr);
        }
        return outcome(status, error);
    };
    const auto start = [](const quillgate_public_key* key, const quillgate_signature* signature) {
        quillgate_stream_verifier* verifier = nullptr;
        quillgate_error* error = nullptr;
        const quillgate_status status =
            quillgate_public_key_verify_stream(key, signature, &verifier, &error);
        const CHandle<quillgate_stream_verifier> owned(verifier);
        if (status != QUILLGATE_OK) {
            EXPECT_EQ(verifier, nullptr);
        }
        return outcome(status, error);
    };
    // Feeds the bytes to a verifier of its own and returns the outcome of finalize. Update must
    // answer OK even for a tampered payload, because the verdict is not known until all the bytes
    // are in.
    const auto finish = [&](std::vector<std::uint8_t> bytes) {
        const auto verifier = good.start();
        EXPECT_EQ(quillgate_stream_verifier_update(verifier.get(), bytes.data(), bytes.size()),
                  QUILLGATE_OK);
        return with_error([&](quillgate_error** error) {
            return quillgate_stream_verifier_finalize(verifier.get(), nullptr, nullptr, error);
        });
    };
    // failed_index is set only for a failure of one text; it starts out stale.
    const auto bad_key_set = [&](const char* const* texts, const std::size_t* lengths,
                                 std::size_t count, std::optional<std::size_t> index) {
        quillgate_trusted_key_set* set = nullptr;
        quillgate_error* error = nullptr;
        // 99 is no valid index here, since no call through this helper blames a text other than
        // the first.
        std::size_t failed_index = 99;
        const quillgate_status status =
            quillgate_trusted_key_set_decode(texts, lengths, count, &failed_index, &set, &error);
        const CHandle<quillgate_trusted_key_set> owned(set);
        EXPECT_EQ(set, nullptr);
        // Without an expected index the value must still be 99. For example, null_text with a
        // count of 1 gives 0, since the first text is at fault, while a null array of texts leaves
        // 99.
        EXPECT_EQ(failed_index, index.value_or(99));
        return outcome(status, error);
    };
    // Outputs that a failing call must clear: they start out stale.
    quillgate_verified* verified_raw = nullptr;
    {
        // The inner scope destroys the verifier as soon as the verdict is out, so the rows that
        // use the verdict also show that it does not depend on its verifier.
        const auto verifier = good.start();
        EXPECT_EQ(quillgate_stream_verifier_update(verifier.get(), payload.data(), payload.size()),
                  QUILLGATE_OK);
        EXPECT_EQ(
            quillgate_stream_verifier_finalize(verifier.get(), nullptr, &verified_raw, nullptr),
            QUILLGATE_OK);
    }
    // Declared outside the rows because their lambdas capture it by reference and run later, in
    // the loop at the end of this test.
    const CHandle<quillgate_verified> verified(verified_raw);
    const auto trusted_comment = [](const quillgate_verified* verdict, bool text_out,
                                    bool length_out) {
        // Leaving out one output must not stop the other from being cleared. With a null verdict,
        // text goes from "stale" to null and length from 5 to 0; with text_out false, length alone
        // is passed beside the null and must become 0.
        const char* text = "stale";
        std::size_t length = 5;
        const quillgate_status status = quillgate_verified_trusted_comment(
            verdict, text_out ? &text : nullptr, length_out ? &length : nullptr);
        if (status != QUILLGATE_OK && text_out) {
            EXPECT_EQ(text, nullptr);
        }
        if (status != QUILLGATE_OK && length_out) {
            EXPECT_EQ(length, 0u);
        }
        return outcome(status, nullptr);
    };
    const char* const one_text[] = {key_text.data()};
    const char* const null_text[] = {nullptr};
    const std::size_t one_length[] = {key_text.size()};
    // Paired with the valid pointer in one_text, so the length alone is the reason to refuse. The
    // check has to come before any read, which would run far past the end of key_text.
    const std::size_t huge_length[] = {SIZE_MAX};

    // Each row keeps its call as a function, so nothing runs while the table is built. The lambdas
    // refer to locals of this test by reference and must not be kept beyond it.
    const struct {
        const char* what;
        std::function<COutcome()> call;
        quillgate_status expected;
    } rows[] = {
        {"key: one line", [&] { return decode_key("only one line\n", 14); },
         QUILLGATE_INVALID_ENCODING},
        {"key: empty, null text", [&] { return decode_key(nullptr, 0); },
         QUILLGATE_INVALID_ENCODING},
        {"key: unknown algorithm",
         [&] { return decode_key(unsupported_key.data(), unsupported_key.size()); },
         QUILLGATE_UNSUPPORTED_ALGORITHM},
        {"key: null text", [&] { return decode_key(nullptr, 5); }, QUILLGATE_NULL_ARGUMENT},
        {"key: length beyond any object", [&] { return decode_key(key_text.data(), SIZE_MAX); },
         QUILLGATE_LENGTH_TOO_LARGE},
        {"key: null output",
         [&] {
             return with_error([&](quillgate_error** error) {
                 // Called directly because decode_key passes a valid output pointer each time. The
                 // error output is separate and still has to be filled when the main output is
                 // null.
                 return quillgate_public_key_decode(key_text.data(), key_text.size(), nullptr,
                                                    error);
             });
         },
         QUILLGATE_NULL_ARGUMENT},
        {"signature: three lines", [&] { return decode_signature(three_lines); },
         QUILLGATE_INVALID_ENCODING},
        {"signature: unknown algorithm", [&] { return decode_signature(unsupported_signature); },
         QUILLGATE_UNSUPPORTED_ALGORITHM},
        {"signature: null text",
         [&] {
             quillgate_signature* s = nullptr;
             return with_error([&](quillgate_error** error) {
                 // decode_signature takes a std::string, which cannot stand for a null pointer
                 // with a length of 1, so this row makes the call itself. A null text is an
                 // argument error when its length is not 0; the key row with null and 0 is read as
                 // empty text instead.
                 return quillgate_signature_decode(nullptr, 1, &s, error);
             });
         },
         QUILLGATE_NULL_ARGUMENT},
        {"comment: null verdict", [&] { return trusted_comment(nullptr, true, true); },
         QUILLGATE_NULL_ARGUMENT},
        {"comment: null text", [&] { return trusted_comment(verified.get(), false, true); },
         QUILLGATE_NULL_ARGUMENT},
        {"comment: null length", [&] { return trusted_comment(verified.get(), true, false); },
         QUILLGATE_NULL_ARGUMENT},
        {"start: other key id", [&] { return start(good.key.get(), other.signature.get()); },
         QUILLGATE_UNEXPECTED_KEY_ID},
        {"start: legacy", [&] { return start(good.key.get(), old_mode.signature.get()); },
         QUILLGATE_UNSUPPORTED_LEGACY_MODE},
        {"start: null key", [&] { return start(nullptr, good.signature.get()); },
         QUILLGATE_NULL_ARGUMENT},
        {"start: null signature", [&] { return start(good.key.get(), nullptr); },
         QUILLGATE_NULL_ARGUMENT},
        {"start: null output",
         [&] {
             return with_error([&](quillgate_error** error) {
                 return quillgate_public_key_verify_stream(good.key.get(), good.signature.get(),
                                                           nullptr, error);
             });
         },
         QUILLGATE_NULL_ARGUMENT},
        {"finalize: the signed payload", [&] { return finish(payload); }, QUILLGATE_OK},
        {"finalize: tampered payload",
         [&] {
             auto tampered = payload;
             // Flips one bit of the last of the 300 bytes, so the verdict has to cover the payload
             // up to its very end.
             tampered[299] ^= 0x40;
             return finish(tampered);
         },
         QUILLGATE_INVALID_SIGNATURE},
        {"finalize: twice",
         [&] {
             const auto verifier = good.start();
             EXPECT_EQ(
                 quillgate_stream_verifier_update(verifier.get(), payload.data(), payload.size()),
                 QUILLGATE_OK);
             // The first finalize has to succeed. The failure of the second can then come only
             // from the verifier being used up, not from the bytes it was fed.
             EXPECT_EQ(
                 quillgate_stream_verifier_finalize(verifier.get(), nullptr, nullptr, nullptr),
                 QUILLGATE_OK);
             return with_error([&](quillgate_error** error) {
                 return quillgate_stream_verifier_finalize(verifier.get(), nullptr, nullptr, error);
             });
         },
         QUILLGATE_VERIFIER_FINISHED},
        {"expires: null verdict",
         [&] {
             std::uint64_t expires = 1;
             // Unlike the trusted comment getter, this one has an error output, so the loop below
             // expects an error from this row.
             return with_error([&expires](quillgate_error** error) {
                 return quillgate_verified_expires(nullptr, &expires, error);
             });
         },
         QUILLGATE_NULL_ARGUMENT},
        {"finalize: null verifier",
         [&] {
             return with_error([](quillgate_error** error) {
                 return quillgate_stream_verifier_finalize(nullptr, nullptr, nullptr, error);
             });
         },
         QUILLGATE_NULL_ARGUMENT},
        {"update: after finalize",
         [&] {
             const auto verifier = good.start();
             // Nothing was fed, while the signature covers 300 bytes, so the verdict is an invalid
             // signature. A failed finalize ends the verifier just as a successful one does, which
             // is why the update that follows is refused.
             EXPECT_EQ(
                 quillgate_stream_verifier_finalize(verifier.get(), nullptr, nullptr, nullptr),
                 QUILLGATE_INVALID_SIGNATURE);
             return outcome(quillgate_stream_verifier_update(verifier.get(), payload.data(), 1),
                            nullptr);
         },
         QUILLGATE_VERIFIER_FINISHED},
        {"update: empty chunk, null pointer",
         [&] {
             // The handle from start() is a temporary that lives until the end of the full
             // expression, so the pointer stays valid throughout the call. Null is accepted
             // because the length is 0.
             return outcome(quillgate_stream_verifier_update(good.start().get(), nullptr, 0),
                            nullptr);
         },
         QUILLGATE_OK},
        {"update: empty chunk",
         [&] {
             return outcome(quillgate_stream_verifier_update(good.start().get(), "x", 0), nullptr);
         },
         QUILLGATE_OK},
        {"update: null verifier",
         [&] { return outcome(quillgate_stream_verifier_update(nullptr, "x", 1), nullptr); },
         QUILLGATE_NULL_ARGUMENT},
        {"update: null chunk of one byte",
         [&] {
             // The counterpart of the empty chunk: with a length of 1 the same null pointer is an
             // error.
             return outcome(quillgate_stream_verifier_update(good.start().get(), nullptr, 1),
                            nullptr);
         },
         QUILLGATE_NULL_ARGUMENT},
        {"update: length beyond any object",
         [&] {
             // The literal holds two bytes with its terminator, so the length has to be refused
             // before the chunk is read.
             return outcome(quillgate_stream_verifier_update(good.start().get(), "x", SIZE_MAX),
                            nullptr);
         },
         QUILLGATE_LENGTH_TOO_LARGE},
        {"key set: null texts", [&] { return bad_key_set(nullptr, one_length, 1, {}); },
         QUILLGATE_NULL_ARGUMENT},
        {"key set: null lengths", [&] { return bad_key_set(one_text, nullptr, 1, {}); },
         QUILLGATE_NULL_ARGUMENT},
        {"key set: a null text", [&] { return bad_key_set(null_text, one_length, 1, 0); },
         QUILLGATE_NULL_ARGUMENT},
        {"key set: a text beyond any object",
         [&] { return bad_key_set(one_text, huge_length, 1, 0); }, QUILLGATE_LENGTH_TOO_LARGE},
        {"key set: count beyond any array",
         [&] { return bad_key_set(one_text, one_length, SIZE_MAX, {}); },
         QUILLGATE_LENGTH_TOO_LARGE},
        // More views than fit in memory, though fewer pointers: refused before anything is read.
        {"key set: count beyond any array of views",
         [&] {
             // With 8-byte pointers and 16-byte views, PTRDIFF_MAX / 16 + 1 is 2^59. That many
             // views take 2^63 bytes, one more than PTRDIFF_MAX, while as many pointers take 2^62
             // bytes and would pass a check made on the pointer array alone.
             return bad_key_set(one_text, one_length, PTRDIFF_MAX / sizeof(std::string_view) + 1,
                                {});
         },
         QUILLGATE_LENGTH_TOO_LARGE},
    };
    // All rows pass through the same expectations, so each message carries the row's name; without
    // it a failure would not tell which call went wrong.
    for (const auto& row : rows) {
        const COutcome got = row.call();
        EXPECT_EQ(got.status, row.expected)
            << row.what << ": " << quillgate_status_name(got.status);
        // update and the trusted comment hand out no error; every other failing call does.
        const std::string_view what(row.what);
        // The prefix of a row's name decides what is expected of it. A new row for update or the
        // trusted comment has to start with "update:" or "comment:", or it is held to handing out
        // an error. The loop moves on here because without an error there is no message to
        // compare.
        if (row.expected == QUILLGATE_OK || what.starts_with("update:") ||
            what.starts_with("comment:")) {
            EXPECT_FALSE(got.has_error) << row.what;
            continue;
        }
        EXPECT_TRUE(got.has_error) << row.what;
        // The message starts with the status's sentence; a wrong key adds both key ids.
        EXPECT_TRUE(got.message.starts_with(quillgate_status_message(row.expected)))
            << row.what << ": " << got.message;
        if (row.expected == QUILLGATE_UNEXPECTED_KEY_ID) {
            EXPECT_NE(got.message.find("expected key id "), std::string::npos) << got.message;
        }
        // Bad input and misuse involve no system call and no file, so the fields for them keep
        // their empty values.
        EXPECT_EQ(got.os_error, 0) << row.what;
        EXPECT_EQ(got.path, "") << row.what;
    }
}

// The order of the chunks counts, not their sizes: empty and one-byte chunks give the verdict of
// one whole chunk.
TEST(CInterface, ChunkingDoesNotChangeTheVerdict) {
    const auto payload = random_bytes(1000, 2);
    const SignedFixture f = test::sign_payload(payload, {});
    // For 1000 bytes these sizes mean 1000 chunks of one byte, 7 chunks of 127 with a last one of
    // 111, and a single chunk of 1000. c_verify adds an empty update after each.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{127}, std::size_t{4096}}) {
        EXPECT_EQ(c_verify({f.key_text}, false, f.signature_text, payload, piece).status,
                  QUILLGATE_OK)
            << piece;
    }
    auto tampered = payload;
    // Changes the last byte, which in one-byte pieces is a chunk of its own, so a verifier that
    // dropped the final chunk would be caught.
    tampered.back() ^= 1;
    EXPECT_EQ(c_verify({f.key_text}, false, f.signature_text, tampered, 1).status,
              QUILLGATE_INVALID_SIGNATURE);
}

// Builds three signers, puts two of them in a set, and checks which signatures the set accepts. It
// then decodes a set with a repeated key and an empty one.
TEST(CInterface, KeySetPicksByKeyIdAndRefusesDuplicates) {
    const auto payload = random_bytes(64, 3);
    SignOptions a, b, c;
    // Seed and key id both have to differ. The seed makes the keys distinct, but the set tells its
    // keys apart by id, so signers sharing an id would count as duplicates.
    a.seed.fill(1);
    a.key_id.fill(1);
    b.seed.fill(2);
    b.key_id.fill(2);
    c.seed.fill(3);
    c.key_id.fill(3);
    const SignedFixture fa = test::sign_payload(payload, a), fb = test::sign_payload(payload, b),
                        fc = test::sign_payload(payload, c);
    // The second key's signature is tried as well as the first's, so a set that looked at its
    // first entry alone would fail. The third signer is not in the set, and its id matches
    // nothing.
    EXPECT_EQ(c_verify({fa.key_text, fb.key_text}, true, fb.signature_text, payload).status,
              QUILLGATE_OK);
    EXPECT_EQ(c_verify({fa.key_text, fb.key_text}, true, fa.signature_text, payload).status,
              QUILLGATE_OK);
    EXPECT_EQ(c_verify({fa.key_text, fb.key_text}, true, fc.signature_text, payload).status,
              QUILLGATE_UNEXPECTED_KEY_ID);

    // The third text repeats the first. The index reported is that of the later copy, 2, since the
    // set has no clash until it gets there.
    const char* texts[] = {fa.key_text.data(), fb.key_text.data(), fa.key_text.data()};
    const std::size_t lengths[] = {fa.key_text.size(), fb.key_text.size(), fa.key_text.size()};
    quillgate_trusted_key_set* set = nullptr;
    std::size_t failed_index = 99;
    const COutcome got = with_error([&](quillgate_error** error) {
        return quillgate_trusted_key_set_decode(texts, lengths, 3, &failed_index, &set, error);
    });
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(failed_index, 2u);
    // Compares all fields at once, so the position has to appear in the message as well as in
    // failed_index.
    EXPECT_EQ(got, (COutcome{QUILLGATE_DUPLICATE_KEY_ID,
                             "key text 2: Two trusted keys have the same key id", 0, "", true}));

    // The empty set, from null arrays.
    ASSERT_EQ(quillgate_trusted_key_set_decode(nullptr, nullptr, 0, nullptr, &set, nullptr),
              QUILLGATE_OK);
    const CHandle<quillgate_trusted_key_set> empty(set);
    quillgate_signature* signature = nullptr;
    ASSERT_EQ(quillgate_signature_decode(fa.signature_text.data(), fa.signature_text.size(),
                                         &signature, nullptr),
              QUILLGATE_OK);
    const CHandle<quillgate_signature> owned_signature(signature);
    quillgate_stream_verifier* verifier = nullptr;
    // An empty set is valid to decode, so the refusal comes at this point: no key in it can have
    // the signature's id.
    EXPECT_EQ(quillgate_trusted_key_set_verify_stream(empty.get(), signature, &verifier, nullptr),
              QUILLGATE_UNEXPECTED_KEY_ID);
    EXPECT_EQ(verifier, nullptr);
}

// The trusted comment comes back byte for byte as it was signed, whatever its UTF-8: by its
// length, not up to a NUL, and without the CR of a CR LF line end. Each signature verifies, so
// the comment read back is the one that the global signature covers.
TEST(CInterface, TrustedCommentReadsBackAsSigned) {
    const auto payload = random_bytes(100, 5);
    const struct {
        const char* what;
        // A std::string and not a C string, because one case contains a NUL. Its explicit length
        // of 5 keeps a, NUL, b, CR and c, where the literal alone would end after a. Its CR is
        // part of the comment and has to survive, unlike one that belongs to a line end.
        std::string comment;
        bool crlf;
    } cases[] = {
        {"ASCII with a tab", "timestamp:1700000000\tfile:update.bin", false},
        {"UTF-8 beyond ASCII", "version:2.4.1 \u00e9t\u00e9 \u65e5\u672c \u2713 \U0001F680", false},
        {"UTF-8 beyond ASCII, CR LF", "version:2.4.1 \u00e9t\u00e9 \u65e5\u672c \u2713 \U0001F680",
         true},
        {"empty", "", false},
        {"empty, CR LF", "", true},
        {"a NUL and a lone CR", std::string("a\0b\rc", 5), false},
    };
    for (const auto& c : cases) {
        SignOptions options;
        options.trusted_comment = c.comment;
        options.crlf = c.crlf;
        const SignedFixture f = test::sign_payload(payload, options);
        // The verdict keeps its own copy: the key, the signature and the verifier are gone when
        // the comment is read.
        quillgate_public_key* key = nullptr;
        // Raw pointers, because this test has to free the handles at chosen points and not at the
        // end of the scope.
        quillgate_signature* signature = nullptr;
        quillgate_stream_verifier* verifier = nullptr;
        quillgate_verified* raw = nullptr;
        ASSERT_EQ(quillgate_public_key_decode(f.key_text.data(), f.key_text.size(), &key, nullptr),
                  QUILLGATE_OK);
        ASSERT_EQ(quillgate_signature_decode(f.signature_text.data(), f.signature_text.size(),
                                             &signature, nullptr),
                  QUILLGATE_OK)
            << c.what;
        ASSERT_EQ(quillgate_public_key_verify_stream(key, signature, &verifier, nullptr),
                  QUILLGATE_OK);
        // Freed between start and the first update, so the verifier has to carry the key material
        // and the comment itself.
        quillgate_public_key_free(key);
        quillgate_signature_free(signature);
        ASSERT_EQ(quillgate_stream_verifier_update(verifier, payload.data(), payload.size()),
                  QUILLGATE_OK);
        ASSERT_EQ(quillgate_stream_verifier_finalize(verifier, nullptr, &raw, nullptr),
                  QUILLGATE_OK)
            << c.what;
        quillgate_stream_verifier_free(verifier);
        const CHandle<quillgate_verified> verified(raw);
        const char* text = nullptr;
        // Starts at a wrong value, so that the cases with an empty comment prove that 0 was
        // written.
        std::size_t length = 99;
        ASSERT_EQ(quillgate_verified_trusted_comment(verified.get(), &text, &length), QUILLGATE_OK)
            << c.what;
        // An empty comment still comes with a valid pointer. Null is what a failed call leaves, so
        // a caller can tell the two apart.
        ASSERT_NE(text, nullptr) << c.what;
        // The text is not freed by the caller. It is copied into a string here, while the verdict
        // that it came from is still alive.
        EXPECT_EQ(std::string(text, length), c.comment) << c.what;
    }
}

// Handles own what they hold: a verifier outlives the key, the signature and the set it was
// started from, and the caller's texts.
TEST(CInterface, VerifierOutlivesEverythingItWasMadeFrom) {
    const auto payload = random_bytes(500, 4);
    const SignedFixture f = test::sign_payload(payload, {});
    for (const bool from_set : {false, true}) {
        // Held through unique_ptr so that the texts can be destroyed in the middle of the test,
        // with the handles still in use.
        auto key_text = std::make_unique<std::string>(f.key_text);
        auto signature_text = std::make_unique<std::string>(f.signature_text);
        quillgate_public_key* key = nullptr;
        quillgate_trusted_key_set* set = nullptr;
        quillgate_signature* signature = nullptr;
        quillgate_stream_verifier* verifier = nullptr;
        // Points into key_text and dangles once that is reset, so the array must not be used after
        // the decode.
        const char* texts[] = {key_text->data()};
        const std::size_t lengths[] = {key_text->size()};
        ASSERT_EQ(
            from_set
                ? quillgate_trusted_key_set_decode(texts, lengths, 1, nullptr, &set, nullptr)
                : quillgate_public_key_decode(key_text->data(), key_text->size(), &key, nullptr),
            QUILLGATE_OK);
        ASSERT_EQ(quillgate_signature_decode(signature_text->data(), signature_text->size(),
                                             &signature, nullptr),
                  QUILLGATE_OK);
        // The texts go before the verification is started, and the handles go after it. The first
        // step shows that the handles copied what they need, the second that the verifier did.
        key_text.reset();
        signature_text.reset();
        ASSERT_EQ(from_set
                      ? quillgate_trusted_key_set_verify_stream(set, signature, &verifier, nullptr)
                      : quillgate_public_key_verify_stream(key, signature, &verifier, nullptr),
                  QUILLGATE_OK);
        // One of key and set is null in each run, depending on from_set. Both can be freed without
        // a test because the free functions accept null.
        quillgate_trusted_key_set_free(set);
        quillgate_public_key_free(key);
        quillgate_signature_free(signature);
        EXPECT_EQ(quillgate_stream_verifier_update(verifier, payload.data(), payload.size()),
                  QUILLGATE_OK);
        EXPECT_EQ(quillgate_stream_verifier_finalize(verifier, nullptr, nullptr, nullptr),
                  QUILLGATE_OK);
        quillgate_stream_verifier_free(verifier);
    }
}

// The same verification through the C++ API, as the C interface reports it.
COutcome cpp_verify(const std::vector<std::string>& key_texts, bool as_key_set,
                    const std::string& signature_text, std::span<const std::uint8_t> payload) {
    // Fills the same fields that outcome() reads from a C error, so the two results can be
    // compared as a whole.
    const auto failed = [](const Error& e) {
        return COutcome{status_of(e), e.message(), e.os_error(), e.path(), true};
    };
    // as_key_set decides which of the two is filled, and the same flag picks the one dereferenced
    // for verify_stream below. The two choices have to stay in step, since the other optional is
    // empty.
    std::optional<PublicKey> key;
    std::optional<TrustedKeySet> set;
    if (as_key_set) {
        // The views point into the caller's strings, which outlive this call.
        const std::vector<std::string_view> views(key_texts.begin(), key_texts.end());
        auto decoded = TrustedKeySet::decode(views);
        if (!decoded) {
            // The failed() helper does not fit here. The kind, OS error and path come from the
            // inner error, but the message has to be the key set error's own, because the C
            // interface can put the position of the text in front, as in "key text 2: ...".
            const KeySetError& e = decoded.error();
            return {status_of(e.error()), e.message(), e.error().os_error(), e.error().path(),
                    true};
        }
        set.emplace(std::move(*decoded));
    } else {
        auto decoded = PublicKey::decode(key_texts.at(0));
        if (!decoded) return failed(decoded.error());
        key.emplace(std::move(*decoded));
    }
    const auto signature = Signature::decode(signature_text);
    if (!signature) return failed(signature.error());
    auto verifier = as_key_set ? set->verify_stream(*signature) : key->verify_stream(*signature);
    if (!verifier) return failed(verifier.error());
    // The payload goes in as one piece, while the C side is fed in several, so agreement also
    // covers the chunking.
    verifier->update(payload);
    const auto verdict = verifier->finalize();
    if (!verdict) return failed(verdict.error());
    // The default outcome, with status OK, empty texts and no error, is what outcome() gives for a
    // successful call without an error.
    return {};
}

// The cases of the tool's end-to-end tests that reach the library: the C interface gives the
// status, debug form and display text of the C++ API's failure, as a single key and as a set.
TEST(CInterface, AgreesWithTheCppApiOnTheEndToEndCases) {
    const auto payload = random_bytes(5000, 1);
    const SignedFixture f = test::sign_payload(payload, {});
    // Each case owns its texts and payload, so one of them can be altered without touching the
    // others.
    struct Case {
        std::string what;
        std::string key_text;
        std::string signature_text;
        std::vector<std::uint8_t> payload;
    };
    std::vector<Case> cases{
        {"signed with the key", f.key_text, f.signature_text, payload},
        {"empty key text", "", f.signature_text, payload},
        {"key text of one line", "only one line\n", f.signature_text, payload},
        {"empty signature text", f.key_text, "", payload},
        {"signature text of one line", f.key_text, "one line only\n", payload},
    };
    {
        SignOptions crlf;
        crlf.crlf = true;
        const auto g = test::sign_payload(payload, crlf);
        cases.push_back({"CR LF texts", g.key_text, g.signature_text, payload});
        const auto empty = test::sign_payload({}, {});
        cases.push_back({"empty payload", empty.key_text, empty.signature_text, {}});
        // Signed with the same default options over five other bytes. The signature is well formed
        // and has the right key id, so the mismatch shows only at finalize.
        cases.push_back({"signature of another payload", f.key_text,
                         test::sign_payload(random_bytes(5, 11), {}).signature_text, payload});
    }
    {
        std::string key_text = f.key_text;
        key_text.replace(key_text.find("\nRW") + 1, 2, "RX");
        cases.push_back({"key algorithm not Ed", key_text, f.signature_text, payload});
    }
    SignOptions other;
    other.signature_key_id = std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1};
    const auto by_other = test::sign_payload(payload, other);
    cases.push_back({"signature of another key id", f.key_text, by_other.signature_text, payload});
    {
        std::string text = by_other.signature_text;
        // The newline in the search matters: "untrusted comment:" in the first line contains the
        // same words and would otherwise be found first. 16 is the length of "trusted comment:",
        // and the replacement is as long. This text has two faults, the label and the key id, and
        // decoding comes before the ids are compared.
        text.replace(text.find("\ntrusted comment:") + 1, 16, "Trusted comment:");
        cases.push_back({"malformed signature of another key", f.key_text, text, payload});
    }
    SignOptions legacy;
    legacy.legacy = true;
    cases.push_back(
        {"legacy", f.key_text, test::sign_payload(payload, legacy).signature_text, payload});
    // legacy stays set from the case before, so this signature is both of the old mode and of
    // another key. The two interfaces have to pick the same fault to report.
    legacy.signature_key_id = std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    cases.push_back({"legacy of another key id", f.key_text,
                     test::sign_payload(payload, legacy).signature_text, payload});
    {
        auto tampered = payload;
        tampered[0] ^= 0x80;
        cases.push_back({"tampered payload", f.key_text, f.signature_text, tampered});
    }
    {
        const std::string& text = f.signature_text;
        // Gives the index where line n starts, counting from 0, by stepping past n newlines. For
        // "ab\ncd\n", line_start(1) is 3. The text needs at least n newlines: a failed find gives
        // npos, and npos + 1 wraps round to 0.
        const auto line_start = [&](int n) {
            std::size_t at = 0;
            for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
            return at;
        };
        for (const auto& [what, at] : {std::pair{"changed signature R", line_start(1) + 20},
                                       std::pair{"changed signature S", line_start(1) + 80},
                                       std::pair{"changed global signature", line_start(3) + 10},
                                       std::pair{"changed trusted comment", line_start(2) + 20}}) {
            std::string changed = text;
            // Picks a letter that differs from the one in place, since writing a fixed 'A' would
            // change nothing where an 'A' already stands. Both letters are valid Base64, so the
            // signature lines can still be decoded.
            changed[at] = changed[at] == 'A' ? 'B' : 'A';
            cases.push_back({what, f.key_text, changed, payload});
        }
        std::string changed = text;
        // line_start(1) - 1 is the index of the newline that ends the first line, and so also that
        // line's length. The newline itself is kept, and the later lines move without changing.
        changed.replace(0, line_start(1) - 1, "untrusted comment: edited");
        std::string key_text = f.key_text;
        key_text.replace(0, key_text.find('\n'), "untrusted comment: also edited");
        cases.push_back({"edited untrusted comments", key_text, changed, payload});
    }

    for (const Case& c : cases) {
        for (const bool as_key_set : {false, true}) {
            // The expected outcome is computed, not written down, so this loop proves agreement
            // and not that a verdict is right. A key set here holds the one key of the case.
            const COutcome expected =
                cpp_verify({c.key_text}, as_key_set, c.signature_text, c.payload);
            // Pieces of 1000 bytes split the 5000-byte payload into five updates. For the empty
            // payload c_verify makes no update at all and goes straight to finalize. The
            // comparison takes in the message, OS error, path and presence of an error besides the
            // status.
            EXPECT_EQ(c_verify({c.key_text}, as_key_set, c.signature_text, c.payload, 1000),
                      expected)
                << c.what << (as_key_set ? " (key set)" : "") << ": " << expected.message;
        }
    }
}

}  // namespace
}  // namespace quillgate
