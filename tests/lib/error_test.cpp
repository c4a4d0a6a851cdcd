#include "quillgate/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace quillgate {
namespace {

TEST(Error, KindsWithoutDataRenderByName) {
    const struct {
        ErrorKind kind;
        std::string_view debug;
        std::string_view display;
    } cases[] = {
        {ErrorKind::InvalidEncoding, "InvalidEncoding", "Invalid encoding in container data"},
        {ErrorKind::InvalidSignature, "InvalidSignature", "The signature verification failed"},
        {ErrorKind::UnexpectedAlgorithm, "UnexpectedAlgorithm", "Unexpected signature algorithm"},
        {ErrorKind::UnexpectedKeyId, "UnexpectedKeyId",
         "The signature was created with a different key than the one provided"},
        {ErrorKind::UnsupportedAlgorithm, "UnsupportedAlgorithm",
         "This signature algorithm is not supported by this implementation"},
        {ErrorKind::UnsupportedLegacyMode, "UnsupportedLegacyMode",
         "StreamVerifier only supports non-legacy mode signatures"},
    };
    for (const auto& c : cases) {
        const Error error(c.kind);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.debug(), c.debug);
        EXPECT_EQ(error.display(), c.display);
        EXPECT_FALSE(error.source().has_value()) << c.debug;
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

}  // namespace
}  // namespace quillgate
