/*
 * Checks how failures are rendered as debug text and what write_all makes of a descriptor: one
 * that takes the bytes, one open for reading only, and ones whose writes fail. The write tests use
 * a real pipe, /dev/null and /dev/full, so the results come from the kernel and not from a stub.
 */
#include "bin/failure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace quillgate::tool {
namespace {

TEST(DebugForm, ShowsEachSortOfFailure) {
    EXPECT_EQ(debug_form(TextFailure{"usage: quillgate <payload>"}),
              R"("usage: quillgate <payload>")");
    EXPECT_EQ(debug_form(TextFailure{"a \"b\" \\ c\td\n\xC3\xA9\x01"}),
              "\"a \\\"b\\\" \\\\ c\\td\\n\xC3\xA9\\u{1}\"");
    EXPECT_EQ(debug_form(IoError::from_os(ENOENT)),
              R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
    EXPECT_EQ(debug_form(IoError::from_kind(IoErrorKind::OutOfMemory)), "Kind(OutOfMemory)");
    EXPECT_EQ(debug_form(Error(ErrorKind::InvalidSignature)), "InvalidSignature");
    EXPECT_EQ(debug_form(Error(ErrorKind::UnexpectedKeyId)), "UnexpectedKeyId");
}

class FileDescriptorPair {
public:
    FileDescriptorPair() { EXPECT_EQ(::pipe2(fds_.data(), O_CLOEXEC), 0); }
    ~FileDescriptorPair() {
        for (const int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    int reader() const { return fds_[0]; }
    int writer() const { return fds_[1]; }
    void close_reader() {
        ::close(fds_[0]);
        // -1 makes the destructor skip this end. Without it the number would be closed twice, and
        // by then it might belong to another file.
        fds_[0] = -1;
    }

private:
    std::array<int, 2> fds_{-1, -1};
};

TEST(WriteAll, WritesEveryByte) {
    FileDescriptorPair pipe;
    ASSERT_TRUE(write_all(program::platform::Handle(pipe.writer()), "a line\n"));
    std::array<char, 16> buffer{};
    EXPECT_EQ(::read(pipe.reader(), buffer.data(), buffer.size()), 7);
    EXPECT_EQ(std::string_view(buffer.data(), 7), "a line\n");
}

TEST(WriteAll, CountsADescriptorOpenForReadingOnlyAsWritten) {
    const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    // The kernel refuses this write with EBADF, which write_all reports as success although the
    // bytes are lost.
    EXPECT_TRUE(write_all(program::platform::Handle(read_only), "lost\n"));
    ::close(read_only);
}

TEST(WriteAll, ReportsOtherFailuresAsOsErrors) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const auto written = write_all(program::platform::Handle(full), "x");
    ::close(full);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), IoError::from_os(ENOSPC));

    // As in the tool, which ignores SIGPIPE so that the write fails instead.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    FileDescriptorPair pipe;
    // With no reader left, the write gives EPIPE, number 32 on Linux.
    pipe.close_reader();
    const auto broken = write_all(program::platform::Handle(pipe.writer()), "x");
    std::signal(SIGPIPE, previous);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().display(), "Broken pipe (os error 32)");
}

}  // namespace
}  // namespace quillgate::tool
