#include "quillgate/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

namespace quillgate {
namespace {

TEST(Error, KindsWithoutDataRenderByName) {
    const struct {
        Error error;
        ErrorKind kind;
        std::string_view debug;
        std::string_view display;
    } cases[] = {
        {Error(ErrorKind::InvalidEncoding), ErrorKind::InvalidEncoding, "InvalidEncoding",
         "Invalid encoding in container data"},
        {Error(ErrorKind::InvalidSignature), ErrorKind::InvalidSignature, "InvalidSignature",
         "The signature verification failed"},
        {Error(ErrorKind::UnexpectedAlgorithm), ErrorKind::UnexpectedAlgorithm,
         "UnexpectedAlgorithm", "Unexpected signature algorithm"},
        {Error(ErrorKind::UnexpectedKeyId), ErrorKind::UnexpectedKeyId, "UnexpectedKeyId",
         "The signature was created with a different key than the one provided"},
        {Error(ErrorKind::UnsupportedAlgorithm), ErrorKind::UnsupportedAlgorithm,
         "UnsupportedAlgorithm", "This signature algorithm is not supported by this implementation"},
        {Error(ErrorKind::UnsupportedLegacyMode), ErrorKind::UnsupportedLegacyMode,
         "UnsupportedLegacyMode", "StreamVerifier only supports non-legacy mode signatures"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_FALSE(c.error.source().has_value()) << c.debug;
    }
    EXPECT_EQ(Error(ErrorKind::UnexpectedKeyId).display().size(), 68u);
}

TEST(Error, IoErrorCarriesItsSource) {
    const IoError source = IoError::from_os(ENOENT);
    const Error error = Error::io(source);
    EXPECT_EQ(error.kind(), ErrorKind::IoError);
    ASSERT_TRUE(error.source().has_value());
    EXPECT_EQ(*error.source(), source);
    EXPECT_EQ(error.debug(),
              R"(IoError(Os { code: 2, kind: NotFound, message: "No such file or directory" }))");
    EXPECT_EQ(error.display(), "I/O error: No such file or directory (os error 2)");
    EXPECT_EQ(Error::io(IoError::from_kind(IoErrorKind::OutOfMemory)).debug(),
              "IoError(Kind(OutOfMemory))");
}

// An error made from a message that the caller built at run time keeps its own copy: the copy
// still renders after the caller's string is gone (AddressSanitizer reports any read of it).
TEST(Error, OwnsTheMessageOfItsSource) {
    std::optional<Error> kept;
    {
        std::string message = "cannot read ";
        message += "/var/lib/updater/staging/payload.part";  // longer than any inline buffer
        const Error made = Error::io(IoError::with_message(IoErrorKind::InvalidData, message));
        message.assign(message.size(), 'x');
        kept = made;
    }
    const Error copy = *kept;
    kept.reset();
    EXPECT_EQ(copy.debug(), R"(IoError(Error { kind: InvalidData, message: )"
                            R"("cannot read /var/lib/updater/staging/payload.part" }))");
    EXPECT_EQ(copy.display(), "I/O error: cannot read /var/lib/updater/staging/payload.part");
    EXPECT_EQ(copy.source()->message(), "cannot read /var/lib/updater/staging/payload.part");
}

}  // namespace
}  // namespace quillgate
