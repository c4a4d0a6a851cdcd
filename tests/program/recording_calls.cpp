// The layer's system calls for the tests: see recording_calls.hpp.
#include "recording_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "program/system_calls.hpp"

namespace quillgate::program::calls {

namespace {

// Only the log depends on test::recording; the wrappers below make their system calls either way.
void record(test::SystemCall call) {
    if (test::recording) test::recorded.push_back(std::move(call));
}

ino_t inode_of(int fd) {
    struct stat status{};
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// Flags of 0 follow a symbolic link at path, while AT_SYMLINK_NOFOLLOW gives the inode of the link
// itself. A failed lookup gives 0.
ino_t inode_at(int directory, const char* path, int flags) {
    struct stat status{};
    return ::fstatat(directory, path, &status, flags) == 0 ? status.st_ino : 0;
}

}  // namespace

int open_at(int directory, const char* path, int flags, mode_t mode) noexcept {
    return ::openat(directory, path, flags, mode);
}

// Recorded before the call, so a mode change that fails is in the log too.
int change_mode(int fd, mode_t mode) noexcept {
    record({test::SystemCall::Kind::ChangeMode, inode_of(fd), {}, mode});
    return ::fchmod(fd, mode);
}

int sync(int fd) noexcept {
    struct stat status{};
    const bool directory = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    record({directory ? test::SystemCall::Kind::SyncDirectory : test::SystemCall::Kind::SyncFile,
            status.st_ino,
            {},
            0});
    // A nonzero code, such as EIO, fails the call as fsync would, through errno and -1, without
    // syncing; 0 goes on to the real fsync. The attempt is already recorded in both cases.
    if (test::fail_sync) {
        if (const int code = test::fail_sync(directory); code != 0) {
            errno = code;
            return -1;
        }
    }
    return ::fsync(fd);
}

int link_at(int from_directory, const char* from, int to_directory, const char* to,
            int flags) noexcept {
    // Follows a link exactly when linkat will, so the inode matches the one recorded when the file
    // was synced.
    const ino_t inode =
        inode_at(from_directory, from, (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW);
    const int status = ::linkat(from_directory, from, to_directory, to, flags);
    if (status == 0) record({test::SystemCall::Kind::Place, inode, to, 0});
    return status;
}

int rename_at(int from_directory, const char* from, int to_directory, const char* to) noexcept {
    // Taken before the rename, since afterwards the old name is normally gone and the lookup would
    // give 0.
    const ino_t inode = inode_at(from_directory, from, AT_SYMLINK_NOFOLLOW);
    const int status = ::renameat(from_directory, from, to_directory, to);
    if (status == 0) record({test::SystemCall::Kind::Place, inode, to, 0});
    return status;
}

int set_terminal(int fd, int when, const struct termios* mode) noexcept {
    record({test::SystemCall::Kind::SetTerminal, 0, {}, 0});
    return ::tcsetattr(fd, when, mode);
}

}  // namespace quillgate::program::calls
