// The command line of quillgate-verify:
//
//   quillgate-verify [--key KEY]... [--key-file FILE]... [--key-dir DIR] [--expect-file NAME]
//                    [--not-older-than UNIX-SECONDS] [--state FILE] [--max-age SECONDS]
//                    [--max-clock-skew SECONDS] [--ignore-expiry] [--print-comment]
//                    [--output DEST]
//                    PAYLOAD SIGNATURE-FILE
//
// With the conventions of every companion program (--help, -h, --version, "--", "-" for standard
// input).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "verify/failure.hpp"

namespace quillgate::verify {

struct Options {
    std::vector<std::string> keys;       // --key: key texts themselves
    std::vector<std::string> key_files;  // --key-file
    std::optional<std::string> key_dir;
    std::optional<std::string> expect_file;
    std::optional<std::uint64_t> not_older_than;
    std::optional<std::string> state;  // --state: the updater's rollback state file
    std::optional<std::uint64_t> max_age;
    std::optional<std::uint64_t> max_clock_skew;
    bool ignore_expiry = false;
    bool print_comment = false;
    std::optional<std::string> output;
    std::string payload;
    std::string signature_file;
};

struct Command {
    bool help = false;     // --help: print the usage and exit 0, whatever else was given
    bool version = false;  // --version: print the version and exit 0
    Options options;
};

// `args` are the process arguments, the program's name first. Fails with status Usage and a
// message that names the argument at fault.
std::expected<Command, Failure> parse_command_line(std::span<const char* const> args);

// The text --help prints.
std::string_view help_text() noexcept;

}  // namespace quillgate::verify
