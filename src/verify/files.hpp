// Reading the small inputs (the signature file, a refused key file) and the payload.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <utility>

#include "verify/failure.hpp"

namespace quillgate::verify {

// Owns a descriptor and closes it.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FileDescriptor();
    int get() const noexcept { return fd_; }
    // Closes now and reports close(2)'s failure (errno), for a file that was written.
    int close() noexcept;

private:
    int fd_ = -1;
};

// The C library's text for an errno value.
std::string os_error_text(int code);

// open(2) read-only, repeated while it is interrupted; errno on failure.
std::expected<FileDescriptor, int> open_read_only(const std::string& path,
                                                  int extra_flags = 0) noexcept;

// read(2), repeated while it is interrupted; errno on failure.
std::expected<std::size_t, int> read_some(int fd, void* into, std::size_t size) noexcept;

// The keys and the signature are small texts; more than this is a file given in the wrong place
// (the payload as the signature file, say), which is not worth reading whole.
inline constexpr std::size_t MOST_TEXT_BYTES = std::size_t{1} << 20;

// A whole small file. Fails with status Io naming `name` when it cannot be opened or read, and
// with status Malformed when it holds more than MOST_TEXT_BYTES.
std::expected<std::string, Failure> read_small_file(const std::string& path,
                                                    const std::string& name);

}  // namespace quillgate::verify
