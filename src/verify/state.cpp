#include "verify/state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <limits>
#include <span>

#include "lib/field_errors.hpp"
#include "quillgate/policy.hpp"

namespace quillgate::verify {

namespace {

constexpr std::string_view PREFIX = "quillgate-verify state 1 timestamp:";
// The longest line of the format is far shorter; a larger FILE is not a state file.
constexpr std::size_t MOST_STATE_BYTES = 256;

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Failure io_failure(const std::string& path, const std::string& what) {
    return failure(ExitStatus::Io, "--state " + path + ": " + what);
}

// The lock beside FILE. Opened without following a symbolic link and without blocking, so that
// a FIFO or a device of that name is refused rather than waited on.
std::expected<FileDescriptor, Failure> take_lock(const std::string& path) {
    const std::string lock_path = path + ".lock";
    int fd = -1;
    do {
        fd = ::open(lock_path.c_str(),
                    O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR) {
            return std::unexpected(io_failure(
                path, "its directory " + directory_of(path) + " does not exist; create it first"));
        }
        return std::unexpected(
            io_failure(path, "cannot open its lock " + lock_path + ": " + os_error_text(code)));
    }
    FileDescriptor lock(fd);
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::unexpected(
            io_failure(path, "its lock " + lock_path + " is not a regular file"));
    }
    while (::flock(fd, LOCK_EX) != 0) {
        const int code = errno;
        if (code == EINTR) continue;
        return std::unexpected(
            io_failure(path, "cannot lock " + lock_path + ": " + os_error_text(code)));
    }
    return lock;
}

// FILE's whole content, or nothing when there is no FILE.
std::expected<std::optional<std::string>, Failure> read_state(const std::string& path) {
    auto file = open_read_only(path, O_NONBLOCK);
    if (!file) {
        if (file.error() == ENOENT) return std::optional<std::string>();
        return std::unexpected(io_failure(path, "cannot be read: " + os_error_text(file.error())));
    }
    struct stat status{};
    if (::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::unexpected(io_failure(path, "is not a regular file"));
    }
    std::string content;
    std::array<char, MOST_STATE_BYTES + 1> buffer;
    for (;;) {
        const auto count = read_some(file->get(), buffer.data(), buffer.size());
        if (!count) {
            return std::unexpected(
                io_failure(path, "cannot be read: " + os_error_text(count.error())));
        }
        if (*count == 0) break;
        content.append(buffer.data(), *count);
        if (content.size() > MOST_STATE_BYTES) break;
    }
    return std::optional<std::string>(std::move(content));
}

}  // namespace

std::string StateFile::line(std::uint64_t timestamp) {
    return std::string(PREFIX) + std::to_string(timestamp) + "\n";
}

std::optional<std::uint64_t> StateFile::parse(std::string_view content) noexcept {
    if (!content.starts_with(PREFIX) || !content.ends_with('\n')) return std::nullopt;
    const std::string_view digits =
        content.substr(PREFIX.size(), content.size() - PREFIX.size() - 1);
    if (digits.empty()) return std::nullopt;
    // A recorded timestamp is the policy's lowest one, whose range ends at POLICY_SECONDS_MAX.
    constexpr std::uint64_t MAX = POLICY_SECONDS_MAX;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::expected<StateFile, Failure> StateFile::open(const std::string& path) {
    auto lock = take_lock(path);
    if (!lock) return std::unexpected(lock.error());
    const auto content = read_state(path);
    if (!content) return std::unexpected(content.error());
    if (!*content) return StateFile(path, std::move(*lock), std::nullopt);
    const auto recorded = parse(**content);
    if (!recorded) {
        // Never taken as "no state": that would accept any older release.
        return std::unexpected(
            failure(ExitStatus::Malformed,
                    "--state " + path + " is damaged: expected the one line \"" +
                        std::string(PREFIX) + "<Unix seconds>\", found " + quoted(**content) +
                        "; restore it, or write that line with the installed release's timestamp"));
    }
    return StateFile(path, std::move(*lock), recorded);
}

std::expected<void, Failure> StateFile::prepare(std::uint64_t timestamp) {
    auto output = AtomicOutput::create(path_, "--state");
    if (!output) return std::unexpected(output.error());
    const std::string text = line(timestamp);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = output->write(bytes); !written) {
        return std::unexpected(written.error());
    }
    if (auto prepared = output->prepare(); !prepared) return std::unexpected(prepared.error());
    pending_.emplace(std::move(*output));
    return {};
}

std::expected<void, Failure> StateFile::commit() {
    auto installed = pending_->install();
    pending_.reset();
    return installed;
}

}  // namespace quillgate::verify
