// The system calls on which the atomic output and the prompt stake their promises (that data is on
// the disk before its name, that a secret is private, that echo is off), one function each. The
// programs get the system's own calls; a test build links its own definitions instead, to watch
// their order and their arguments. Not part of any installed library.
#pragma once

#include <sys/types.h>
#include <termios.h>

namespace quillgate::program::calls {

int open_at(int directory, const char* path, int flags, mode_t mode) noexcept;
int change_mode(int fd, mode_t mode) noexcept;
int sync(int fd) noexcept;
int link_at(int from_directory, const char* from, int to_directory, const char* to,
            int flags) noexcept;
int rename_at(int from_directory, const char* from, int to_directory, const char* to) noexcept;
int set_terminal(int fd, int when, const struct termios* mode) noexcept;

}  // namespace quillgate::program::calls
