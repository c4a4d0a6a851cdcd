// --state FILE: the updater's rollback state, kept by the program. FILE records the timestamp of
// the release installed last, as one line of text:
//
//     quillgate-verify state 1 timestamp:<Unix seconds>
//
// ("1" is the format's version; the seconds are decimal digits, at most 2^63 - 1, the range of
// the policy's timestamps; one line feed ends the line and nothing follows it). A run reads it
// before verifying, refuses an older release, and after success records the new release's
// timestamp as one more file of the run's output group (with --output's DEST), written beside
// FILE and renamed onto it, so that FILE is always the old line or the new one.
//
// Runs on one FILE are serialised by an exclusive lock on FILE.lock, a file beside it that is
// created when missing and never removed (removing it would let two runs lock two files of one
// name). The lock is held from before FILE is read until the run ends.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "program/output.hpp"
#include "program/platform.hpp"
#include "verify/failure.hpp"

namespace quillgate::verify {

class StateFile {
public:
    // Takes the lock, waiting for another run that holds it, then reads FILE. A missing FILE
    // is a first install; a missing directory, an unreadable FILE or one that is not a regular
    // file fails with status Io, a FILE that is not one line of the format with status
    // Malformed, each naming FILE.
    static std::expected<StateFile, Failure> open(const std::string& path);

    // The timestamp FILE records; nothing on a first install.
    std::optional<std::uint64_t> recorded() const noexcept { return recorded_; }

    // Adds FILE to `group` with `timestamp`'s line written: FILE is replaced when the group is
    // committed, together with the group's other files, and is unchanged until then.
    std::expected<void, Failure> add_to(program::OutputGroup& group, std::uint64_t timestamp) const;

    // The line that records `timestamp`, line feed included.
    static std::string line(std::uint64_t timestamp);
    // The timestamp in a file's whole content, or nothing when it is not exactly one line of the
    // format.
    static std::optional<std::uint64_t> parse(std::string_view content) noexcept;

private:
    StateFile(std::string path, program::platform::File lock, std::optional<std::uint64_t> recorded)
        : path_(std::move(path)), lock_(std::move(lock)), recorded_(recorded) {}

    std::string path_;
    program::platform::File lock_;
    std::optional<std::uint64_t> recorded_;
};

}  // namespace quillgate::verify
