/*
 * Checks a trusted comment against the options that are set, in a fixed order: file name, minimum
 * timestamp, maximum age. The first check that fails decides the message, and an unset option is
 * skipped, so a comment without fields passes when nothing is asked of it. The helpers find a
 * field by name, turn a timestamp into a number, and give a failure its status and prefix.
 */
#include "verify/policy.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <system_error>

#include "verify/texts.hpp"

namespace quillgate::verify {

namespace {

// The value of the first tab-separated "name:value" field of that name.
std::optional<std::string_view> field(std::string_view comment, std::string_view name) {
    for (;;) {
        const std::size_t tab = comment.find('\t');
        const std::string_view entry = comment.substr(0, tab);
        const std::size_t colon = entry.find(':');
        // Names match whole and case-sensitively. In "timestamp:1000", a tab and "file:a:b",
        // asking for file skips the first entry and returns "a:b", since only the first colon
        // separates. An entry "file" without a colon yields an empty value, which callers can tell
        // from the nullopt of a missing field.
        if (entry.substr(0, colon) == name) {
            return colon == entry.npos ? std::string_view() : entry.substr(colon + 1);
        }
        if (tab == comment.npos) return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

Failure refused(std::string message) {
    return failure(ExitStatus::Refused, "refused: " + std::move(message));
}

std::expected<std::uint64_t, Failure> timestamp(std::string_view comment, std::string_view option) {
    const auto value = field(comment, "timestamp");
    if (!value) {
        return std::unexpected(refused("the trusted comment has no timestamp: field, which " +
                                       std::string(option) + " needs"));
    }
    std::uint64_t seconds = 0;
    const char* end = value->data() + value->size();
    const auto [stop, error] = std::from_chars(value->data(), end, seconds);
    // An empty value, a sign, trailing characters or a number beyond 64 bits is refused rather
    // than read as some other time.
    if (value->empty() || value->find_first_not_of("0123456789") != value->npos || stop != end ||
        error != std::errc()) {
        return std::unexpected(refused("the trusted comment's timestamp " + quoted(*value) +
                                       " is not a number of seconds"));
    }
    return seconds;
}

}  // namespace

std::expected<void, Failure> check_policy(std::string_view comment, const Options& options,
                                          std::uint64_t now) {
    if (options.expect_file) {
        const auto file = field(comment, "file");
        if (!file) {
            return std::unexpected(
                refused("the trusted comment has no file: field, which "
                        "--expect-file needs"));
        }
        if (*file != *options.expect_file) {
            return std::unexpected(refused("the signature is for the file " + quoted(*file) +
                                           ", expected " + quoted(*options.expect_file) +
                                           " (a file of another name was served)"));
        }
    }
    if (options.not_older_than) {
        const auto signed_at = timestamp(comment, "--not-older-than");
        if (!signed_at) return std::unexpected(signed_at.error());
        // An equal timestamp passes, so the release that set the limit can be verified again.
        if (*signed_at < *options.not_older_than) {
            return std::unexpected(
                refused("the release was signed at timestamp " + std::to_string(*signed_at) +
                        ", older than --not-older-than " + std::to_string(*options.not_older_than) +
                        " (a replayed older release)"));
        }
    }
    if (options.max_age) {
        const auto signed_at = timestamp(comment, "--max-age");
        if (!signed_at) return std::unexpected(signed_at.error());
        // The first comparison guards the unsigned subtraction, which would wrap for a timestamp
        // later than now; such a timestamp passes. With now 1000 and max_age 100, 900 passes and
        // 899 is refused.
        if (*signed_at < now && now - *signed_at > *options.max_age) {
            return std::unexpected(
                refused("the release was signed at timestamp " + std::to_string(*signed_at) + ", " +
                        std::to_string(now - *signed_at) + " seconds ago, more than --max-age " +
                        std::to_string(*options.max_age) + " (a mirror that stopped updating)"));
        }
    }
    return {};
}

}  // namespace quillgate::verify
