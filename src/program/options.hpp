// The command-line conventions that every companion program follows, from a table of its
// options:
//   - an option is "--name", with its value as the next argument or after '=' ("--key-dir=keys");
//   - --help (or -h) and --version are every program's; --help anywhere wins over any mistake;
//   - "--" ends the options; "-" alone is an operand (standard input where a file is read);
//   - every other argument that starts with '-' and is not in the table is an unknown option,
//     a usage error found before anything is read or written.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillgate::program {

struct OptionRule {
    std::string_view name;  // "--key"
    bool takes_value;
    // Options that take one value may be given once: a script that passes one twice has a bug
    // that a silent "last one wins" would hide.
    bool repeatable = false;
};

struct GivenOption {
    const OptionRule* rule;
    std::string_view value;  // empty for an option without a value
};

struct CommandLine {
    bool help = false;
    bool version = false;
    std::vector<GivenOption> options;  // in the order given
    std::vector<std::string_view> operands;

    // The values given for the option `name`, in order.
    std::vector<std::string_view> values(std::string_view name) const;
    bool has(std::string_view name) const;
};

// `args` are the arguments after the program's name (and after a command word, for a program
// with commands). Fails with a one-line message that names the argument at fault.
std::expected<CommandLine, std::string> parse_command_line(std::span<const char* const> args,
                                                           std::span<const OptionRule> rules);

// The project's version, as --version prints it after the program's name.
std::string_view version() noexcept;

// "NAME VERSION\n", for --version.
std::string version_line(std::string_view program);

}  // namespace quillgate::program
