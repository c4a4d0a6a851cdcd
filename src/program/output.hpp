// The programs' outputs: every file is written beside its target and put in place whole, a group
// of files (a key pair, a signature and its text) all or nothing, and never onto anything but a
// regular file.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "program/platform.hpp"

namespace quillgate::program {

// Checked before anything is read or asked for: every target is a regular file or does not exist
// (a link counts as what it points to), and no two targets are one file. The message names the
// target and what is wrong with it.
std::expected<void, std::string> check_output_targets(std::span<const std::string> targets);

// The files of one group, written and then committed together.
class OutputGroup {
public:
    // A new pending file for `target`; the message says what failed.
    std::expected<void, std::string> add(const std::string& target, platform::Access access);
    // How many files were added; the next one added has this index.
    std::size_t size() const noexcept { return files_.size(); }
    // Appends to the file added as `index`.
    std::expected<void, std::string> write(std::size_t index, std::span<const std::uint8_t> bytes);

    struct CommitError {
        std::string message;
        bool exists = false;    // Replace::No and a target exists; nothing was written
        bool in_place = false;  // the files are in place, only the directory sync failed
    };
    // Every file synced, then put in place. On failure every target is as it was (unless
    // in_place).
    std::expected<void, CommitError> commit(platform::Replace replace);

private:
    std::vector<platform::PendingFile> files_;
};

}  // namespace quillgate::program
