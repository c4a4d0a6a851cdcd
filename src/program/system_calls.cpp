/*
 * Forwards each call to the system function with the same arguments and returns its result, -1
 * with errno set on failure; only the open is repeated.
 */
#include "program/system_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace quillgate::program::calls {

int open_at(int directory, const char* path, int flags, mode_t mode) noexcept {
    int fd = -1;
    // A signal can interrupt openat before anything is opened; trying again keeps callers from
    // having to handle EINTR themselves.
    do {
        fd = ::openat(directory, path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
int change_mode(int fd, mode_t mode) noexcept { return ::fchmod(fd, mode); }
int sync(int fd) noexcept { return ::fsync(fd); }
int link_at(int from_directory, const char* from, int to_directory, const char* to,
            int flags) noexcept {
    return ::linkat(from_directory, from, to_directory, to, flags);
}
int rename_at(int from_directory, const char* from, int to_directory, const char* to) noexcept {
    return ::renameat(from_directory, from, to_directory, to);
}
int set_terminal(int fd, int when, const struct termios* mode) noexcept {
    return ::tcsetattr(fd, when, mode);
}

}  // namespace quillgate::program::calls
