/*
 * Keeps the last installed release's timestamp in a one-line file, guarded by a lock file beside
 * it. Opening takes the lock, then reads and parses the file, and yields an object that holds the
 * lock and the value found. That object later writes a new timestamp into the caller's output
 * group, and the file changes only when the caller commits the group. The object must therefore
 * live until the commit, so that the lock still covers it. Writing and parsing share one prefix.
 */
#include "verify/state.hpp"

#include <array>
#include <span>

#include "lib/decimal.hpp"
#include "lib/field_errors.hpp"
#include "program/files.hpp"
#include "quillgate/policy.hpp"

namespace quillgate::verify {

namespace platform = program::platform;

namespace {

constexpr std::string_view PREFIX = "quillgate-verify state 1 timestamp:";
// The longest line of the format is far shorter; a larger FILE is not a state file.
constexpr std::size_t MOST_STATE_BYTES = 256;

// "state" gives ".", "dir/state" gives "dir", and "/state" gives "/": the root keeps its
// separator, since an empty name would not name a directory.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(platform::path_separators());
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

Failure io_failure(const std::string& path, const std::string& what) {
    return failure(ExitStatus::Io, "--state " + path + ": " + what);
}

// The lock beside FILE.
std::expected<platform::File, Failure> take_lock(const std::string& path) {
    const std::string lock_path = path + ".lock";
    auto lock = platform::lock_file(lock_path);
    if (lock) return std::move(*lock);
    const platform::LockFailure& failed = lock.error();
    switch (failed.kind) {
        case platform::LockFailure::Kind::NotRegular:
            return std::unexpected(
                io_failure(path, "its lock " + lock_path + " is not a regular file"));
        case platform::LockFailure::Kind::Lock:
            return std::unexpected(io_failure(
                path, "cannot lock " + lock_path + ": " + platform::error_text(failed.error)));
        case platform::LockFailure::Kind::Open: break;
    }
    // Only a failed open gets here. A parent that cannot be examined counts as missing, and one
    // that is not a directory gets the same advice as an absent one, whatever error the open
    // reported.
    if (platform::is_not_found(failed.error) ||
        platform::kind_of(directory_of(path)).value_or(platform::FileKind::Missing) !=
            platform::FileKind::Directory) {
        return std::unexpected(io_failure(
            path, "its directory " + directory_of(path) + " does not exist; create it first"));
    }
    return std::unexpected(io_failure(
        path, "cannot open its lock " + lock_path + ": " + platform::error_text(failed.error)));
}

// FILE's whole content (at most one byte beyond MOST_STATE_BYTES), or nothing when there is no
// FILE. Only a regular file is opened, so that a FIFO of that name is never waited on.
std::expected<std::optional<std::string>, Failure> read_state(const std::string& path) {
    const auto kind = platform::kind_of(path);
    if (!kind) {
        return std::unexpected(
            io_failure(path, "cannot be read: " + platform::error_text(kind.error())));
    }
    if (*kind == platform::FileKind::Missing) return std::optional<std::string>();
    if (*kind != platform::FileKind::Regular)
        return std::unexpected(io_failure(path, "is not a regular file"));
    auto file = platform::open_for_reading(path);
    if (!file) {
        // The file can vanish between the look at its kind and the open; that is still a missing
        // file, not a failure.
        if (platform::is_not_found(file.error())) return std::optional<std::string>();
        return std::unexpected(
            io_failure(path, "cannot be read: " + platform::error_text(file.error())));
    }
    // Asked again of the open handle, because the path may have come to name something else since
    // the first look.
    if (platform::kind_of(file->handle()) != platform::FileKind::Regular)
        return std::unexpected(io_failure(path, "is not a regular file"));
    std::string content;
    std::array<std::uint8_t, MOST_STATE_BYTES + 1> buffer;
    while (content.size() <= MOST_STATE_BYTES) {
        const auto count = platform::read(file->handle(), buffer);
        if (!count) {
            return std::unexpected(
                io_failure(path, "cannot be read: " + platform::error_text(count.error())));
        }
        if (*count == 0) break;
        content.append(reinterpret_cast<const char*>(buffer.data()), *count);
    }
    return std::optional<std::string>(std::move(content));
}

}  // namespace

std::string StateFile::line(std::uint64_t timestamp) {
    return std::string(PREFIX) + std::to_string(timestamp) + "\n";
}

std::optional<std::uint64_t> StateFile::parse(std::string_view content) noexcept {
    // The prefix ends in a colon, so content that passes both tests is at least one byte longer
    // than it, and the length below cannot wrap. A 46-byte line leaves 46 - 35 - 1 = 10 digits.
    if (!content.starts_with(PREFIX) || !content.ends_with('\n')) return std::nullopt;
    const std::string_view digits =
        content.substr(PREFIX.size(), content.size() - PREFIX.size() - 1);
    // A recorded timestamp is the policy's lowest one, whose range ends at POLICY_SECONDS_MAX.
    return parse_decimal(digits, POLICY_SECONDS_MAX);
}

std::expected<StateFile, Failure> StateFile::open(const std::string& path) {
    // The lock comes first: a line read before the wait could be replaced by the run that holds
    // the lock, and this run would then compare against an outdated timestamp.
    auto lock = take_lock(path);
    if (!lock) return std::unexpected(lock.error());
    const auto content = read_state(path);
    if (!content) return std::unexpected(content.error());
    // A first install carries no value, which the caller's check takes as a lowest timestamp of 0.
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

std::expected<void, Failure> StateFile::add_to(program::OutputGroup& group,
                                               std::uint64_t timestamp) const {
    if (auto added = group.add(path_, platform::Access::Public); !added)
        return std::unexpected(io_failure(path_, added.error()));
    // The file just added is the last one: index 1 when --output's DEST joined the group first, 0
    // when it is alone.
    if (auto written = group.write(group.size() - 1, program::bytes_of(line(timestamp)));
        !written) {
        return std::unexpected(io_failure(path_, written.error()));
    }
    return {};
}

}  // namespace quillgate::verify
