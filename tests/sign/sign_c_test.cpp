// The C interface of the signing library: the same outcomes as the C++ API, by the same names,
// and its own statuses for misuse.
#include <gtest/gtest.h>

#include <string>

#include "quillgate/public_key.hpp"
#include "quillgate/sign.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "quillgate_sign.h"

namespace {

// Takes one key through the C functions: generated, written as a file text, read back and used to
// sign in pieces. The C++ PublicKey, Signature and verifier then judge the result, so the two
// interfaces check each other. Each Text owns one buffer that the library fills through two out
// pointers and returns it to the library at the end of its scope. The second test pins the
// statuses: null arguments, refused content, and the shared numbering of SignErrorKind and
// quillgate_sign_status.
struct Text {
    char* data = nullptr;
    size_t length = 0;
    ~Text() { quillgate_sign_text_free(data); }
    std::string_view view() const { return {data, length}; }
};

TEST(SignC, KeyFileSignatureAndVerification) {
    quillgate_secret_key* key = nullptr;
    ASSERT_EQ(quillgate_secret_key_generate(&key), QUILLGATE_SIGN_OK);
    Text file, public_text;
    ASSERT_EQ(quillgate_secret_key_encode_unencrypted(key, "c key", 5, &file.data, &file.length),
              QUILLGATE_SIGN_OK);
    ASSERT_EQ(quillgate_secret_key_public_key_text(key, "c key", 5, &public_text.data,
                                                   &public_text.length),
              QUILLGATE_SIGN_OK);
    // Reads one byte past the counted length: the text ends in a zero that `length` leaves out, so
    // C callers can treat it as a string.
    EXPECT_EQ(file.data[file.length], '\0');
    quillgate_secret_key_free(key);

    // Starts at -1, which is neither answer, so a call that reports OK without writing the flag
    // fails the check for 0.
    int encrypted = -1;
    ASSERT_EQ(quillgate_secret_key_is_encrypted(file.data, file.length, &encrypted),
              QUILLGATE_SIGN_OK);
    EXPECT_EQ(encrypted, 0);
    // An unencrypted file needs no passphrase, so null with length 0 is accepted. The variable
    // `key` is reused, which is why the generated key was freed first.
    ASSERT_EQ(quillgate_secret_key_decode(file.data, file.length, nullptr, 0, &key),
              QUILLGATE_SIGN_OK);
    quillgate_signer* signer = nullptr;
    ASSERT_EQ(quillgate_signer_new(key, &signer), QUILLGATE_SIGN_OK);
    quillgate_secret_key_free(key);  // the signer keeps its own copy
    ASSERT_EQ(quillgate_signer_update(signer, "pay", 3), QUILLGATE_SIGN_OK);
    // Null data is fine when the length is 0 and adds nothing: the pieces of 3, 0 and 4 bytes must
    // verify below as the 7 bytes "payload".
    ASSERT_EQ(quillgate_signer_update(signer, nullptr, 0), QUILLGATE_SIGN_OK);
    ASSERT_EQ(quillgate_signer_update(signer, "load", 4), QUILLGATE_SIGN_OK);
    Text signature;
    // A refused comment leaves the signer usable: the caller retries with a valid one.
    EXPECT_EQ(quillgate_signer_finalize(signer, "c\n", 2, &signature.data, &signature.length),
              QUILLGATE_SIGN_INVALID_COMMENT);
    // The same Text is passed to the retry below, so the refused call must not have left a buffer
    // in it that the retry would overwrite.
    EXPECT_EQ(signature.data, nullptr);
    ASSERT_EQ(quillgate_signer_finalize(signer, "c", 1, &signature.data, &signature.length),
              QUILLGATE_SIGN_OK);
    Text again;
    // C has no rvalue rule to stop a second finalize at compile time, so the signer refuses it,
    // and any later update, with a status at run time.
    EXPECT_EQ(quillgate_signer_finalize(signer, "c", 1, &again.data, &again.length),
              QUILLGATE_SIGN_SIGNER_FINISHED);
    EXPECT_EQ(quillgate_signer_update(signer, "x", 1), QUILLGATE_SIGN_SIGNER_FINISHED);
    quillgate_signer_free(signer);

    // The public key text came from the generated key, the signature from the key decoded out of
    // the file: they match only if the file carried the key unchanged.
    const auto public_key = quillgate::PublicKey::decode(public_text.view());
    const auto decoded = quillgate::Signature::decode(signature.view());
    ASSERT_TRUE(public_key && decoded);
    auto verifier = public_key->verify_stream(*decoded);
    ASSERT_TRUE(verifier);
    const std::string payload = "payload";
    verifier->update({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    EXPECT_TRUE(verifier->finalize());

    Text encoded;
    ASSERT_EQ(quillgate_sign_encoded_text("abc", 3, &encoded.data, &encoded.length),
              QUILLGATE_SIGN_OK);
    EXPECT_EQ(encoded.view(), "YWJj");
}

TEST(SignC, StatusesOfTheCxxKinds) {
    Text file;
    // The text is invalid too, as the next call shows, yet the missing out pointer is what gets
    // reported.
    EXPECT_EQ(quillgate_secret_key_is_encrypted("x\ny\n", 4, nullptr),
              QUILLGATE_SIGN_NULL_ARGUMENT);
    int encrypted = 0;
    EXPECT_EQ(quillgate_secret_key_is_encrypted("x\ny\n", 4, &encrypted),
              QUILLGATE_SIGN_INVALID_ENCODING);
    quillgate_secret_key* key = nullptr;
    // Null with a length of 5 is misuse, unlike the null with length 0 that the other test passes.
    EXPECT_EQ(quillgate_secret_key_decode(nullptr, 5, nullptr, 0, &key),
              QUILLGATE_SIGN_NULL_ARGUMENT);
    EXPECT_EQ(key, nullptr);
    ASSERT_EQ(quillgate_secret_key_generate(&key), QUILLGATE_SIGN_OK);
    EXPECT_EQ(quillgate_secret_key_encode_unencrypted(key, "a\nb", 3, &file.data, &file.length),
              QUILLGATE_SIGN_INVALID_COMMENT);
    EXPECT_EQ(file.data, nullptr);
    quillgate_secret_key_free(key);
    quillgate_secret_key_free(nullptr);

    for (const auto kind :
         {quillgate::SignErrorKind::InvalidEncoding, quillgate::SignErrorKind::UnsupportedAlgorithm,
          quillgate::SignErrorKind::OutOfMemory, quillgate::SignErrorKind::WrongPassphrase,
          quillgate::SignErrorKind::InvalidComment, quillgate::SignErrorKind::LibraryUnavailable}) {
        const quillgate::SignError error(kind);
        // The cast works only while both enumerations give a kind the same number. The list above
        // is kept by hand, so a new kind must be added to it to be checked.
        const auto status = static_cast<quillgate_sign_status>(kind);
        EXPECT_EQ(quillgate_sign_status_name(status), error.name());
        EXPECT_EQ(quillgate_sign_status_message(status), error.message());
    }
    EXPECT_STREQ(quillgate_sign_status_name(QUILLGATE_SIGN_WRONG_PASSPHRASE), "WrongPassphrase");
    EXPECT_STREQ(quillgate_sign_status_name(QUILLGATE_SIGN_SIGNER_FINISHED), "SignerFinished");
    // Values that are no status, the verifier's own among them, are not mistaken for one.
    for (const int value : {2, 3, 5, 33, 99, -1}) {
        const auto status = static_cast<quillgate_sign_status>(value);
        EXPECT_STREQ(quillgate_sign_status_name(status), "Unknown") << value;
        EXPECT_STREQ(quillgate_sign_status_message(status), "Unknown status") << value;
    }
}

}  // namespace
