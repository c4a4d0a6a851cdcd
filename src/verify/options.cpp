#include "verify/options.hpp"

#include <charconv>
#include <string>
#include <system_error>

#include "quillgate/policy.hpp"

namespace quillgate::verify {

namespace {

constexpr std::string_view USAGE_LINE =
    "usage: quillgate-verify [--key KEY]... [--key-file FILE]... [--key-dir DIR] "
    "[--expect-file NAME] [--not-older-than UNIX-SECONDS] [--state FILE] [--max-age SECONDS] "
    "[--max-clock-skew SECONDS] [--ignore-expiry] [--print-comment] [--output DEST] "
    "PAYLOAD SIGNATURE-FILE";

constexpr std::string_view HELP = R"(usage: quillgate-verify [options] PAYLOAD SIGNATURE-FILE

Verifies that PAYLOAD was signed with one of the trusted keys, by the signature in
SIGNATURE-FILE, and that the signature's authenticated trusted comment passes the policy.

Trusted keys (at least one; each key as its plain two-line text or that text's Base64):
  --key KEY             a key text itself (not a file name)
  --key-file FILE       a file holding one or more keys
  --key-dir DIR         a directory whose files each hold one or more keys

Policy, checked only after the signatures verified:
  --expect-file NAME    the trusted comment's file: field must be NAME
  --not-older-than UNIX-SECONDS
                        refuse a timestamp: older than this (a replayed older release)
  --state FILE          refuse a timestamp: older than the one FILE records, and record the
                        new one in FILE after success (after the install with --output);
                        a missing FILE is a first install; runs on one FILE take turns
  --max-age SECONDS     refuse a timestamp: more than SECONDS before now (a frozen mirror),
                        or more than the clock skew after now (a clock that is wrong)
  --max-clock-skew SECONDS
                        with --max-age: how far timestamp: may lie after now (default 86400)
  --ignore-expiry       accept a release whose expires: passed: this gives up the signer's
                        limit on how long a release may be installed (checked by default)
Each number of seconds is in decimal digits, from 0 to 9223372036854775807.

Output:
  --print-comment       print the authenticated trusted comment on standard output
  --output DEST         copy PAYLOAD to DEST, replacing DEST only once everything passed;
                        PAYLOAD is read once, so it may be a pipe such as /dev/stdin
  --help                print this help

Exit status: 0 verified, 1 signature invalid, 2 usage error, 3 no trusted key has the
signature's key id, 4 refused by the policy or the signer's expiry, 5 a key, signature
or state text is malformed, 6 an I/O error.
)";

Failure usage(std::string message) {
    return failure(ExitStatus::Usage, std::move(message) + "; see quillgate-verify --help");
}

// Decimal digits only: no sign, no white space, no base prefix, and within the range of every
// policy value.
std::expected<std::uint64_t, Failure> parse_seconds(std::string_view option,
                                                    std::string_view value) {
    std::uint64_t seconds = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, seconds);
    const bool digits_only = !value.empty() && value.find_first_not_of("0123456789") == value.npos;
    if (!digits_only || stop != end || error != std::errc() || seconds > POLICY_SECONDS_MAX) {
        return std::unexpected(
            usage(std::string(option) + " takes whole seconds in decimal digits, from 0 to " +
                  std::to_string(POLICY_SECONDS_MAX) + ", not \"" + std::string(value) + "\""));
    }
    return seconds;
}

enum class Takes { Nothing, Value };

struct OptionRule {
    std::string_view name;
    Takes takes;
};

constexpr OptionRule OPTIONS[] = {
    {"--key", Takes::Value},
    {"--key-file", Takes::Value},
    {"--key-dir", Takes::Value},
    {"--expect-file", Takes::Value},
    {"--not-older-than", Takes::Value},
    {"--state", Takes::Value},
    {"--max-age", Takes::Value},
    {"--max-clock-skew", Takes::Value},
    {"--ignore-expiry", Takes::Nothing},
    {"--print-comment", Takes::Nothing},
    {"--output", Takes::Value},
    {"--help", Takes::Nothing},
};

const OptionRule* find_option(std::string_view name) noexcept {
    for (const OptionRule& rule : OPTIONS) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

template <typename T>
std::expected<void, Failure> set_once(std::optional<T>& slot, std::string_view option, T value) {
    if (slot) return std::unexpected(usage(std::string(option) + " given twice"));
    slot = std::move(value);
    return {};
}

std::expected<void, Failure> apply(Command& command, std::string_view name,
                                   std::string_view value) {
    Options& o = command.options;
    if (name == "--key") {
        o.keys.emplace_back(value);
    } else if (name == "--key-file") {
        o.key_files.emplace_back(value);
    } else if (name == "--key-dir") {
        return set_once(o.key_dir, name, std::string(value));
    } else if (name == "--expect-file") {
        return set_once(o.expect_file, name, std::string(value));
    } else if (name == "--output") {
        if (value.empty())
            return std::unexpected(usage("--output takes a file name, not an empty text"));
        return set_once(o.output, name, std::string(value));
    } else if (name == "--state") {
        if (value.empty())
            return std::unexpected(usage("--state takes a file name, not an empty text"));
        return set_once(o.state, name, std::string(value));
    } else if (name == "--ignore-expiry") {
        o.ignore_expiry = true;
    } else if (name == "--not-older-than" || name == "--max-age" || name == "--max-clock-skew") {
        const auto seconds = parse_seconds(name, value);
        if (!seconds) return std::unexpected(seconds.error());
        auto& slot = name == "--max-age"          ? o.max_age
                     : name == "--max-clock-skew" ? o.max_clock_skew
                                                  : o.not_older_than;
        return set_once(slot, name, *seconds);
    } else if (name == "--print-comment") {
        o.print_comment = true;
    } else if (name == "--help") {
        command.help = true;
    }
    return {};
}

}  // namespace

std::string_view help_text() noexcept { return HELP; }

std::expected<Command, Failure> parse_command_line(std::span<const char* const> args) {
    Command command;
    std::vector<std::string_view> operands;
    std::optional<Failure> first_failure;
    bool options_ended = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (options_ended || !arg.starts_with("-") || arg == "-") {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const OptionRule* rule = find_option(name);
        if (rule == nullptr) {
            // --help anywhere wins over every mistake, so the failures wait for the end.
            if (!first_failure) first_failure = usage("unknown option " + std::string(name));
            continue;
        }
        std::string_view value;
        if (rule->takes == Takes::Value) {
            if (equals != arg.npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                if (!first_failure) first_failure = usage(std::string(name) + " needs a value");
                continue;
            }
        } else if (equals != arg.npos) {
            if (!first_failure) first_failure = usage(std::string(name) + " takes no value");
            continue;
        }
        if (auto applied = apply(command, name, value); !applied && !first_failure) {
            first_failure = applied.error();
        }
    }
    if (command.help) return command;
    if (first_failure) return std::unexpected(*first_failure);

    Options& o = command.options;
    if (operands.size() != 2) {
        const std::string found = operands.empty() ? "none" : std::to_string(operands.size());
        return std::unexpected(
            failure(ExitStatus::Usage, "expected two operands, PAYLOAD and SIGNATURE-FILE, found " +
                                           found + "; " + std::string(USAGE_LINE)));
    }
    if (o.keys.empty() && o.key_files.empty() && !o.key_dir) {
        return std::unexpected(usage("no trusted key: give --key, --key-file or --key-dir"));
    }
    if (o.state && o.output && *o.state == *o.output) {
        return std::unexpected(usage("--state and --output name the same file"));
    }
    o.payload = operands[0];
    o.signature_file = operands[1];
    return command;
}

}  // namespace quillgate::verify
