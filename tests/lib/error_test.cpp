/*
 * Pins down what an Error reports for each of three ways of making one: from a bare kind, from an
 * operating system error, and from a text supplied by the caller. The first three tests take one
 * way each and read the result back through the accessors; the last mixes them to test equality
 * and copying. The tests share no state and can run in any order. Messages are compared in full,
 * so a change of wording must be made here too.
 */
#include "quillgate/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

namespace quillgate {
namespace {

// A kind known only at run time makes an error like a constant one does.
TEST(Error, KindsWithoutDataRenderTheirOwnTexts) {
    // Only kinds with a row here are checked, so a new kind with a fixed sentence needs its own
    // row.
    const struct {
        ErrorKind kind;
        std::string_view name;
        std::string_view message;
    } cases[] = {
        {ErrorKind::InvalidEncoding, "InvalidEncoding", "Invalid encoding in container data"},
        {ErrorKind::InvalidSignature, "InvalidSignature", "The signature verification failed"},
        {ErrorKind::UnexpectedKeyId, "UnexpectedKeyId",
         "The signature was created with a different key than the one provided"},
        {ErrorKind::UnsupportedAlgorithm, "UnsupportedAlgorithm",
         "This signature algorithm is not supported by this implementation"},
        {ErrorKind::UnsupportedLegacyMode, "UnsupportedLegacyMode",
         "StreamVerifier only supports non-legacy mode signatures"},
        {ErrorKind::OutOfMemory, "OutOfMemory", "Out of memory"},
        {ErrorKind::DuplicateKeyId, "DuplicateKeyId", "Two trusted keys have the same key id"},
        {ErrorKind::Rollback, "Rollback",
         "The signature is older than the release it would replace"},
    };
    for (const auto& c : cases) {
        const Error error(c.kind);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.name(), c.name);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.os_error(), 0) << c.name;
        EXPECT_EQ(error.path(), "") << c.name;
    }
}

TEST(Error, IoErrorNamesThePathAndTheCause) {
    const Error error = Error::io(ENOENT, "/etc/k/x.pub", "key file");
    EXPECT_EQ(error.kind(), ErrorKind::IoError);
    EXPECT_EQ(error.name(), "IoError");
    EXPECT_EQ(error.os_error(), ENOENT);
    EXPECT_EQ(error.path(), "/etc/k/x.pub");
    // The optional third argument goes in front of the path, followed by a space; without it, as
    // in the next check, the message starts with the path.
    EXPECT_EQ(error.message(), "key file /etc/k/x.pub: No such file or directory");
    EXPECT_EQ(Error::io(EACCES, "/etc/k").message(), "/etc/k: Permission denied");
}

TEST(Error, MessageReplacesTheKindsSentence) {
    const Error error = Error::with_message(ErrorKind::FileNameMismatch,
                                            R"(expected file name "a.bin", found "b.bin")");
    EXPECT_EQ(error.kind(), ErrorKind::FileNameMismatch);
    EXPECT_EQ(error.name(), "FileNameMismatch");
    EXPECT_EQ(error.message(), R"(expected file name "a.bin", found "b.bin")");
    EXPECT_EQ(error.path(), "");
}

// Equal errors tell the same; copies compare equal and outlive the texts they were made from
// (AddressSanitizer reports any read of a text that is gone).
TEST(Error, ComparesByWhatItTellsAndOwnsItsTexts) {
    // Declared outside the block so that it outlives both the path and the error it is copied
    // from.
    std::optional<Error> kept;
    {
        std::string path = "/var/lib/updater/keys/";
        path += "release-2026.pub";  // longer than any inline buffer
        const Error made = Error::io(EACCES, path);
        // Overwriting at the same length puts x over the old characters, so an Error that merely
        // pointed at the path would show them even before the string is destroyed.
        path.assign(path.size(), 'x');
        kept = made;
    }
    const Error copy = *kept;
    // Destroying the source first shows that the copy does not borrow its texts.
    kept.reset();
    EXPECT_EQ(copy.path(), "/var/lib/updater/keys/release-2026.pub");
    EXPECT_EQ(copy, Error::io(EACCES, "/var/lib/updater/keys/release-2026.pub"));
    // Each of the next three differs from the copy in one thing only: the error number, the path,
    // then the leading text.
    EXPECT_NE(copy, Error::io(ENOENT, "/var/lib/updater/keys/release-2026.pub"));
    EXPECT_NE(copy, Error::io(EACCES, "/var/lib/updater/keys/release-2027.pub"));
    EXPECT_NE(copy, Error::io(EACCES, "/var/lib/updater/keys/release-2026.pub", "key file"));
    EXPECT_NE(copy, Error(ErrorKind::IoError));
    EXPECT_EQ(Error(ErrorKind::Expired), Error(ErrorKind::Expired));
    EXPECT_NE(Error(ErrorKind::Expired), Error(ErrorKind::Rollback));
    // A supplied text counts in the comparison even when the kinds are equal.
    EXPECT_NE(Error(ErrorKind::Expired), Error::with_message(ErrorKind::Expired, "too old"));
}

}  // namespace
}  // namespace quillgate
