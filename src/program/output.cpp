#include "program/output.hpp"

namespace quillgate::program {

std::expected<void, std::string> check_output_targets(std::span<const std::string> targets) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string& target = targets[i];
        const auto kind = platform::kind_of(target);
        if (!kind) return std::unexpected(target + ": " + platform::error_text(kind.error()));
        switch (*kind) {
            case platform::FileKind::Missing:
            case platform::FileKind::Regular: break;
            case platform::FileKind::Directory:
                return std::unexpected(target + " is a directory; give the path of a file");
            case platform::FileKind::Other:
                return std::unexpected(
                    target +
                    " is not a regular file (a device, a FIFO, a socket or a link to one); "
                    "only a regular file is replaced");
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (platform::same_target(targets[j], target)) {
                return std::unexpected(targets[j] + " and " + target +
                                       " are one file; give each output a path of its own");
            }
        }
    }
    return {};
}

std::expected<void, std::string> OutputGroup::add(const std::string& target,
                                                  platform::Access access) {
    auto file = platform::PendingFile::create(target, access);
    if (!file) {
        return std::unexpected("cannot create a file beside " + target + ": " +
                               platform::error_text(file.error()));
    }
    files_.push_back(std::move(*file));
    return {};
}

std::expected<void, std::string> OutputGroup::write(std::size_t index,
                                                    std::span<const std::uint8_t> bytes) {
    if (auto written = files_[index].write(bytes); !written) {
        return std::unexpected("cannot write " + files_[index].target() + ": " +
                               platform::error_text(written.error()));
    }
    return {};
}

std::expected<void, OutputGroup::CommitError> OutputGroup::commit(platform::Replace replace) {
    const auto committed = platform::commit(files_, replace);
    if (committed) return {};
    const platform::CommitFailure& failure = committed.error();
    const std::string& target = files_[failure.index].target();
    if (failure.in_place) {
        return std::unexpected(CommitError{
            target + " was written, but syncing its directory failed: " +
                platform::error_text(failure.error) + "; the files may not survive a crash",
            false, true});
    }
    if (replace == platform::Replace::No && platform::is_exists(failure.error)) {
        return std::unexpected(CommitError{target + " exists already", true, false});
    }
    std::string message = "cannot write " + target + ": " + platform::error_text(failure.error);
    if (files_.size() > 1) message += "; none of the files was replaced";
    return std::unexpected(CommitError{std::move(message), false, false});
}

}  // namespace quillgate::program
