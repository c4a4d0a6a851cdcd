#include "bin/entry.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

namespace quillgate::tool {
namespace {

bool is_dev_null_read_write(int fd) {
    struct stat null_status{}, status{};
    return ::stat("/dev/null", &null_status) == 0 && ::fstat(fd, &status) == 0 &&
           status.st_rdev == null_status.st_rdev && S_ISCHR(status.st_mode) &&
           (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
}

// Closes `closed` in a child process, runs the start-up check there and reports through the
// exit status whether each standard descriptor ended up as expected: a closed one on /dev/null
// for reading and writing, an open one untouched.
// With `descriptor_limit`, RLIMIT_NOFILE is set to it after the descriptors are closed.
int run_in_child(std::initializer_list<int> closed, std::optional<rlim_t> descriptor_limit = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct stat before[3]{};
        for (int fd = 0; fd < 3; ++fd) ::fstat(fd, &before[fd]);
        for (const int fd : closed) ::close(fd);
        if (descriptor_limit) {
            const rlimit limit{*descriptor_limit, *descriptor_limit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(11);
        }
        if (!ensure_standard_descriptors()) ::_exit(10);
        for (int fd = 0; fd < 3; ++fd) {
            bool was_closed = false;
            for (const int c : closed) was_closed = was_closed || c == fd;
            struct stat after{};
            if (::fstat(fd, &after) != 0) ::_exit(20 + fd);
            if (was_closed && !is_dev_null_read_write(fd)) ::_exit(30 + fd);
            const bool same_file =
                after.st_ino == before[fd].st_ino && after.st_dev == before[fd].st_dev;
            if (!was_closed && !same_file) ::_exit(40 + fd);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(EnsureStandardDescriptors, OpensDevNullInPlaceOfClosedOnes) {
    EXPECT_EQ(run_in_child({}), 0);
    EXPECT_EQ(run_in_child({0, 1, 2}), 0);
    EXPECT_EQ(run_in_child({1}), 0);
    EXPECT_EQ(run_in_child({0, 2}), 0);
}

// A poll of three descriptors fails with EINVAL when fewer than three may be open: each one is
// then asked about with fcntl, and a closed one below the limit is still opened on /dev/null.
TEST(EnsureStandardDescriptors, FallsBackToFcntlWhenPollIsRefused) {
    EXPECT_EQ(run_in_child({}, 2), 0);
    EXPECT_EQ(run_in_child({0}, 2), 0);
    EXPECT_EQ(run_in_child({0, 1}, 2), 0);
    EXPECT_EQ(run_in_child({1}, 1), 10);  // no room for it below the limit
}

}  // namespace
}  // namespace quillgate::tool
