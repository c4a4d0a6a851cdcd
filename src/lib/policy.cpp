/*
 * Checks the fields of a trusted comment against a caller's policy and words the refusals.
 * Verified::check first has the policy validate itself, then runs the file name, age and expiry
 * checks in that order and returns the first failure, so a comment with several faults reports
 * only one. Messages are built in lambdas passed to error_with, which turns exhausted memory into
 * OutOfMemory, and text taken from a comment or policy goes through quoted before it enters a
 * message.
 */
#include "quillgate/policy.hpp"

#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/field_errors.hpp"

namespace quillgate {

namespace {

// Counts bytes of the input, before escaping: 80 control bytes still become 320 characters between
// the quotes.
constexpr std::size_t QUOTED_BYTES = 80;

// Builds a message and makes an error of it; running out of memory on the way gives OutOfMemory,
// like Error::with_message itself.
template <typename Build>
Error error_with(ErrorKind kind, Build&& build) noexcept {
    // build() has to run inside the try: its string concatenations may throw, and an exception
    // leaving this noexcept function would end the program.
    try {
        return Error::with_message(kind, build());
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory);
    }
}

std::uint64_t system_now() noexcept {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A clock set before 1970 counts as 0; cast straight to unsigned, a negative count would
    // become a huge time and make every release look expired.
    return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

// "1 second", "2 seconds".
std::string seconds_text(std::uint64_t seconds) {
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The names must match byte for byte. When the comment yields no file name, the error from file()
// is passed on unchanged, so it stays distinct from FileNameMismatch.
std::expected<void, Error> check_file(const TrustedComment& comment, const std::string& expected) {
    const auto file = comment.file();
    if (!file) return std::unexpected(file.error());
    if (*file == expected) return {};
    return std::unexpected(error_with(ErrorKind::FileNameMismatch, [&] {
        return "expected file name " + quoted(expected) + ", found " + quoted(*file) +
               " in the trusted comment";
    }));
}

std::expected<void, Error> check_age(std::uint64_t timestamp, const Policy& policy) {
    // The floor itself is accepted: with not_older_than 500, timestamp 500 passes and 499 is a
    // Rollback. This check needs no clock.
    if (policy.not_older_than && timestamp < *policy.not_older_than) {
        return std::unexpected(error_with(ErrorKind::Rollback, [&] {
            return "expected a timestamp of at least " + std::to_string(*policy.not_older_than) +
                   ", found " + std::to_string(timestamp) + ": an older release";
        }));
    }
    // The clock skew matters only here: without max_age, a timestamp ahead of now is not refused.
    if (policy.max_age) {
        const std::uint64_t now = policy.now ? *policy.now : system_now();
        // Each subtraction is of the smaller from the larger: none can wrap.
        if (timestamp < now && now - timestamp > *policy.max_age) {
            return std::unexpected(error_with(ErrorKind::Expired, [&] {
                return "expected a timestamp at most " + seconds_text(*policy.max_age) +
                       " before now (" + std::to_string(now) + "), found " +
                       std::to_string(timestamp) + ", " + seconds_text(now - timestamp) + " before";
            }));
        }
        const std::uint64_t skew = policy.max_clock_skew.value_or(DEFAULT_MAX_CLOCK_SKEW);
        if (timestamp > now && timestamp - now > skew) {
            return std::unexpected(error_with(ErrorKind::Expired, [&] {
                return "expected a timestamp at most " + seconds_text(skew) + " after now (" +
                       std::to_string(now) + "; the allowed clock skew), found " +
                       std::to_string(timestamp) + ", " + seconds_text(timestamp - now) +
                       " after: the clock is wrong, so the age cannot be checked";
            }));
        }
    }
    return {};
}

// The signer's expiry: a release is valid up to the second before "expires". A comment without
// the field has no expiry.
std::expected<void, Error> check_expiry(const TrustedComment& comment, const Policy& policy) {
    // Presence is tested first because absence is acceptable here, while a field that is present
    // but cannot be read must be refused with the error from expires().
    if (policy.ignore_expiry || !comment.find("expires")) return {};
    const auto expires = comment.expires();
    if (!expires) return std::unexpected(expires.error());
    const std::uint64_t now = policy.now ? *policy.now : system_now();
    // Strictly greater: expires 1000 is still valid at now 999 and refused at now 1000.
    if (*expires > now) return {};
    return std::unexpected(error_with(ErrorKind::Expired, [&] {
        return "the signer's expiry passed: expected an expires: after now (" +
               std::to_string(now) + "), found expires:" + std::to_string(*expires);
    }));
}

std::expected<void, Error> check_range(std::string_view field,
                                       const std::optional<std::uint64_t>& value) {
    // An unset value passes, and the maximum itself is allowed.
    if (!value || *value <= POLICY_SECONDS_MAX) return {};
    return std::unexpected(error_with(ErrorKind::InvalidPolicy, [&] {
        return std::string(field) + ": expected seconds from 0 to " +
               std::to_string(POLICY_SECONDS_MAX) + ", found " + std::to_string(*value);
    }));
}

}  // namespace

// Puts text in quotes for a message, escaped so that line breaks and other control bytes cannot
// alter how the message is displayed. Bytes from 0x80 up pass unchanged, which keeps UTF-8 text
// readable.
std::string quoted(std::string_view text) {
    constexpr std::string_view HEX = "0123456789abcdef";
    const bool cut = text.size() > QUOTED_BYTES;
    if (cut) text = text.substr(0, QUOTED_BYTES);
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            // High half first, always two digits: byte 0x0A becomes \x0a.
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        } else {
            out += c;
        }
    }
    // The dots stand outside the closing quote, so a shortened text differs from one that itself
    // ends in dots.
    out += cut ? "\"..." : "\"";
    return out;
}

Error missing_field(std::string_view name) noexcept {
    return error_with(ErrorKind::MissingField, [&] {
        return "expected a " + quoted(name) + " field in the trusted comment, found none";
    });
}

Error malformed_field(std::string_view name, std::string_view value,
                      std::string_view expected) noexcept {
    return error_with(ErrorKind::MalformedField, [&] {
        return "expected " + std::string(expected) + " in the trusted comment's " + quoted(name) +
               " field, found " + quoted(value);
    });
}

Error repeated_field(std::string_view name) noexcept {
    return error_with(ErrorKind::MalformedField, [&] {
        return "expected one " + quoted(name) + " field in the trusted comment, found several";
    });
}

std::expected<void, Error> Policy::validate() const noexcept try {
    // Pointers to the members avoid copying the optionals. The order of the list decides which
    // field is reported when several are out of range.
    for (const auto& [field, value] :
         {std::pair{"not_older_than", &not_older_than}, std::pair{"max_age", &max_age},
          std::pair{"now", &now}, std::pair{"max_clock_skew", &max_clock_skew}}) {
        if (auto checked = check_range(field, *value); !checked) return checked;
    }
    return {};
} catch (const std::bad_alloc&) {
    return std::unexpected(Error(ErrorKind::OutOfMemory));
}

std::expected<void, Error> Verified::check(const Policy& policy) const noexcept try {
    // Comes before any look at the comment, so an out-of-range policy is InvalidPolicy whatever
    // the comment holds.
    if (auto valid = policy.validate(); !valid) return valid;
    if (policy.expected_file) {
        if (auto checked = check_file(comment_, *policy.expected_file); !checked) return checked;
    }
    // The timestamp is read only when a rule needs it; a comment without one can still pass a
    // policy that sets neither.
    if (policy.not_older_than || policy.max_age) {
        const auto timestamp = comment_.timestamp();
        if (!timestamp) return std::unexpected(timestamp.error());
        if (auto checked = check_age(*timestamp, policy); !checked) return checked;
    }
    // Runs even for a policy with nothing set: the signer's expiry applies unless ignore_expiry is
    // chosen.
    return check_expiry(comment_, policy);
} catch (const std::bad_alloc&) {
    return std::unexpected(Error(ErrorKind::OutOfMemory));
}

}  // namespace quillgate
