/*
 * Turns the argument list into a Command or a Usage failure, in two stages. The shared parser in
 * program splits the arguments by the OPTIONS table; the code here then copies the values into
 * Options, converts the numbers and checks the rules that span several options. The first broken
 * rule ends the parse, so a run reports one mistake. No file is opened here, so a Command says
 * nothing about whether its paths can be read.
 */
#include "verify/options.hpp"

#include <string>
#include <system_error>

#include "lib/decimal.hpp"
#include "program/options.hpp"
#include "quillgate/policy.hpp"

namespace quillgate::verify {

namespace {

// Shown only for a wrong number of operands; the other mistakes point to --help through usage().
// An option added to OPTIONS has to be added here and in HELP by hand.
constexpr std::string_view USAGE_LINE =
    "usage: quillgate-verify [--key KEY]... [--key-file FILE]... [--key-dir DIR] "
    "[--expect-file NAME] [--not-older-than UNIX-SECONDS] [--state FILE] [--max-age SECONDS] "
    "[--max-clock-skew SECONDS] [--ignore-expiry] [--print-comment] [--output DEST] "
    "PAYLOAD SIGNATURE-FILE";

// The numbers in this text are literal: a change to POLICY_SECONDS_MAX or to the default clock
// skew does not reach them.
constexpr std::string_view HELP = R"(usage: quillgate-verify [options] PAYLOAD SIGNATURE-FILE

Verifies that PAYLOAD was signed with one of the trusted keys, by the signature in
SIGNATURE-FILE, and that the signature's authenticated trusted comment passes the policy.
PAYLOAD, SIGNATURE-FILE or one --key-file may be "-", standard input.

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
                        PAYLOAD is read once, so it may be a pipe such as "-"; DEST must be a
                        regular file or not exist
  -h, --help            print this help
  --version             print the version

Exit status: 0 verified, 1 signature invalid, 2 usage error, 3 no trusted key has the
signature's key id, 4 refused by the policy or the signer's expiry, 5 a key, signature
or state text is malformed, 6 an I/O error.
)";

// Appends the pointer to --help after a semicolon, so a message passed in carries no closing
// punctuation of its own.
Failure usage(std::string message) {
    return failure(ExitStatus::Usage, std::move(message) + "; see quillgate-verify --help");
}

// Decimal digits only: no sign, no white space, no base prefix, and within the range of every
// policy value.
std::expected<std::uint64_t, Failure> parse_seconds(std::string_view option,
                                                    std::string_view value) {
    // The refused text is quoted in the message, so an empty value shows up as "" rather than as a
    // gap.
    const auto seconds = parse_decimal(value, POLICY_SECONDS_MAX);
    if (!seconds) {
        return std::unexpected(
            usage(std::string(option) + " takes whole seconds in decimal digits, from 0 to " +
                  std::to_string(POLICY_SECONDS_MAX) + ", not \"" + std::string(value) + "\""));
    }
    return *seconds;
}

// The first flag marks an option that takes a value; the second, left out and so false for the
// others, one that may be given more than once. The names must match those looked up in
// parse_command_line below.
constexpr program::OptionRule OPTIONS[] = {
    {"--key", true, true},      {"--key-file", true, true}, {"--key-dir", true},
    {"--expect-file", true},    {"--not-older-than", true}, {"--state", true},
    {"--max-age", true},        {"--max-clock-skew", true}, {"--ignore-expiry", false},
    {"--print-comment", false}, {"--output", true},
};

// Keeps an absent option (nullopt) apart from one given an empty text (an engaged, empty string);
// the checks on --output and --state rely on that difference.
std::optional<std::string> single(const program::CommandLine& line, std::string_view name) {
    const auto values = line.values(name);
    if (values.empty()) return std::nullopt;
    return std::string(values.front());
}

}  // namespace

std::string_view help_text() noexcept { return HELP; }

std::expected<Command, Failure> parse_command_line(std::span<const char* const> args) {
    // Drops the program's name. An empty span is passed on as it is, because subspan(1) on it
    // would be out of range.
    const auto line = program::parse_command_line(args.empty() ? args : args.subspan(1), OPTIONS);
    if (!line) return std::unexpected(usage(line.error()));
    Command command;
    command.help = line->help;
    command.version = line->version;
    // Returns before the operand and key checks, so --help alone is accepted. The options then
    // keep their defaults and must not be used for a run.
    if (command.help || command.version) return command;

    Options& o = command.options;
    for (const std::string_view key : line->values("--key")) o.keys.emplace_back(key);
    for (const std::string_view file : line->values("--key-file")) o.key_files.emplace_back(file);
    o.key_dir = single(*line, "--key-dir");
    o.expect_file = single(*line, "--expect-file");
    o.output = single(*line, "--output");
    o.state = single(*line, "--state");
    o.print_comment = line->has("--print-comment");
    o.ignore_expiry = line->has("--ignore-expiry");
    if (o.output && o.output->empty())
        return std::unexpected(usage("--output takes a file name, not an empty text"));
    if (o.state && o.state->empty())
        return std::unexpected(usage("--state takes a file name, not an empty text"));
    for (const std::string_view name : {"--not-older-than", "--max-age", "--max-clock-skew"}) {
        const auto value = single(*line, name);
        if (!value) continue;
        const auto seconds = parse_seconds(name, *value);
        if (!seconds) return std::unexpected(seconds.error());
        // Binds to the field that belongs to the name: --max-age 3600 sets max_age to 3600. The
        // last branch is the fallback for --not-older-than, so a name added to the loop needs a
        // branch of its own or it would overwrite not_older_than.
        auto& slot = name == "--max-age"          ? o.max_age
                     : name == "--max-clock-skew" ? o.max_clock_skew
                                                  : o.not_older_than;
        slot = *seconds;
    }

    const auto& operands = line->operands;
    if (operands.size() != 2) {
        // One operand reads "found 1", an empty list "found none".
        const std::string found = operands.empty() ? "none" : std::to_string(operands.size());
        return std::unexpected(
            failure(ExitStatus::Usage, "expected two operands, PAYLOAD and SIGNATURE-FILE, found " +
                                           found + "; " + std::string(USAGE_LINE)));
    }
    if (o.keys.empty() && o.key_files.empty() && !o.key_dir) {
        return std::unexpected(usage("no trusted key: give --key, --key-file or --key-dir"));
    }
    // Each output is installed by a rename onto its path, so on a shared path the later one would
    // replace the earlier.
    if (o.state && o.output && *o.state == *o.output) {
        return std::unexpected(usage("--state and --output name the same file"));
    }
    o.payload = operands[0];
    o.signature_file = operands[1];
    // Standard input can be read once.
    std::size_t from_standard_input =
        std::size_t{o.payload == "-"} + std::size_t{o.signature_file == "-"};
    // Each comparison adds 0 or 1. PAYLOAD "-" with one --key-file "-" gives 2 and is refused;
    // SIGNATURE-FILE "-" alone gives 1 and passes. A --key value is not counted, since it is the
    // key text itself and not a file name.
    for (const std::string& file : o.key_files) from_standard_input += std::size_t{file == "-"};
    if (from_standard_input > 1) {
        return std::unexpected(
            usage("standard input (\"-\") can be read once: give it for one input only"));
    }
    return command;
}

}  // namespace quillgate::verify
