// The parts of the platform interface that every system shares: they are built on the
// system-specific calls, and errors are the errno numbers on every system.
#include <cerrno>
#include <string>

#include "lib/os_error_text.hpp"
#include "program/platform.hpp"

namespace quillgate::program::platform {

std::string error_text(SystemError error) { return os_error_text(error.code); }
SystemError not_found_error() noexcept { return {ENOENT}; }
SystemError exists_error() noexcept { return {EEXIST}; }
bool is_not_found(SystemError error) noexcept { return error.code == ENOENT; }
bool is_exists(SystemError error) noexcept { return error.code == EEXIST; }
bool is_bad_handle(SystemError error) noexcept { return error.code == EBADF; }

std::expected<void, SystemError> write_all(Handle handle,
                                           std::span<const std::uint8_t> bytes) noexcept {
    while (!bytes.empty()) {
        const auto written = write_some(handle, bytes);
        if (!written) return std::unexpected(written.error());
        if (*written == 0) return std::unexpected(SystemError{EIO});  // no progress: never loop
        bytes = bytes.subspan(*written);
    }
    return {};
}

}  // namespace quillgate::program::platform
