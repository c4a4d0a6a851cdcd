#include "program/options.hpp"

#include <optional>

namespace quillgate::program {

std::vector<std::string_view> CommandLine::values(std::string_view name) const {
    std::vector<std::string_view> found;
    for (const GivenOption& option : options) {
        if (option.rule->name == name) found.push_back(option.value);
    }
    return found;
}

bool CommandLine::has(std::string_view name) const {
    for (const GivenOption& option : options) {
        if (option.rule->name == name) return true;
    }
    return false;
}

std::expected<CommandLine, std::string> parse_command_line(std::span<const char* const> args,
                                                           std::span<const OptionRule> rules) {
    CommandLine line;
    std::optional<std::string> first_failure;
    const auto fail = [&first_failure](std::string message) {
        if (!first_failure) first_failure = std::move(message);
    };
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_ended || !arg.starts_with('-') || arg == "-") {
            line.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            line.help = true;
            continue;
        }
        if (arg == "--version") {
            line.version = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const OptionRule* rule = nullptr;
        if (name.starts_with("--")) {
            for (const OptionRule& candidate : rules) {
                if (candidate.name == name) rule = &candidate;
            }
        }
        if (rule == nullptr) {
            fail("unknown option " + std::string(name));
            continue;
        }
        std::string_view value;
        if (rule->takes_value) {
            if (equals != arg.npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                fail(std::string(name) + " needs a value");
                continue;
            }
        } else if (equals != arg.npos) {
            fail(std::string(name) + " takes no value");
            continue;
        }
        if (!rule->repeatable && line.has(name)) {
            fail(std::string(name) + " given twice");
            continue;
        }
        line.options.push_back(GivenOption{rule, value});
    }
    if (!line.help && !line.version && first_failure) return std::unexpected(*first_failure);
    return line;
}

std::string_view version() noexcept { return QUILLGATE_VERSION_STRING; }

std::string version_line(std::string_view program) {
    return std::string(program) + " " + std::string(version()) + "\n";
}

}  // namespace quillgate::program
