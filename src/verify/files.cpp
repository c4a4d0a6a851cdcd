/*
 * Wraps open, read and close so that failures come back as errno values and descriptors are closed
 * by their owner. read_small_file builds on these: it opens a path, collects the bytes in memory
 * through read_some, and turns an error from either step into a Failure that starts with the
 * caller's label.
 */
#include "verify/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quillgate::verify {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::close() noexcept {
    // The field is cleared before the system call, so the destructor finds -1 and cannot close a
    // number that the process may have reused since.
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close fails, EINTR included: never retry.
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

std::string os_error_text(int code) { return std::strerror(code); }

std::expected<FileDescriptor, int> open_read_only(const std::string& path,
                                                  int extra_flags) noexcept {
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | extra_flags);
        if (fd >= 0) return FileDescriptor(fd);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<std::size_t, int> read_some(int fd, void* into, std::size_t size) noexcept {
    for (;;) {
        const ssize_t count = ::read(fd, into, size);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<std::string, Failure> read_small_file(const std::string& path,
                                                    const std::string& name) {
    const auto io_failure = [&name](int code) {
        return std::unexpected(failure(ExitStatus::Io, name + ": " + os_error_text(code)));
    };
    auto file = open_read_only(path);
    if (!file) return io_failure(file.error());
    std::string content;
    std::array<char, 16384> buffer;
    for (;;) {
        const auto count = read_some(file->get(), buffer.data(), buffer.size());
        if (!count) return io_failure(count.error());
        if (*count == 0) break;
        // Tested before appending, so content never grows past the limit: after 64 full reads of
        // 16384 bytes it holds exactly 1048576, which passes, and one further byte fails.
        if (content.size() + *count > MOST_TEXT_BYTES) {
            return std::unexpected(failure(
                ExitStatus::Malformed, name + ": more than " + std::to_string(MOST_TEXT_BYTES) +
                                           " bytes, far too large for a key or signature text"));
        }
        content.append(buffer.data(), *count);
    }
    return content;
}

}  // namespace quillgate::verify
