// Policy and Verified: what an updater requires of a verified signature's trusted comment, and
// the successful verdict that carries the comment.
//
// A valid signature says only that the key signed these bytes. A mirror that serves validly
// signed files can still serve an older release with a known hole (rollback), keep serving one
// old release forever (freeze), or serve a signed file of another name or platform
// (substitution). The trusted comment's "timestamp" and "file" fields answer these:
//
//     quillgate::Policy policy{.expected_file = "update.bin",
//                              .not_older_than = installed_release_timestamp,
//                              .max_age = 30 * 24 * 3600};
//     const auto verified = verifier->finalize(policy);
//     if (!verified) return verified.error();  // InvalidSignature, or a refusal by the policy
//     ... install; verified->trusted_comment() is authentic
//
// The policy is looked at only after both signatures have verified, so a bad signature is always
// reported as InvalidSignature, never as a refusal by the policy. The checks run in this order,
// and the first that fails gives the verdict:
//   expected_file    the "file" field equals it, byte for byte         else FileNameMismatch
//   not_older_than   "timestamp" >= not_older_than                     else Rollback
//   max_age          now - "timestamp" <= max_age (a timestamp in the
//                    future is not expired)                            else Expired
// A check that needs a field the comment lacks fails with MissingField; one whose field is there
// but unusable (see TrustedComment::timestamp and ::file) fails with MalformedField. Each error's
// message names what was expected and what was found. An empty policy accepts every comment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "quillgate/error.hpp"
#include "quillgate/trusted_comment.hpp"

namespace quillgate {

// A plain value: fill in the checks wanted, leave the others empty. Every member has a default,
// so designated initializers may name only the checks wanted.
struct Policy {
    // The file name the "file" field must equal: the name alone, as the signer wrote it, not the
    // path the payload was read from.
    std::optional<std::string> expected_file{};
    // The lowest acceptable "timestamp", in Unix seconds: typically the timestamp of the release
    // installed now, so that no older release is accepted.
    std::optional<std::uint64_t> not_older_than{};
    // The most seconds that "timestamp" may lie before `now`.
    std::optional<std::uint64_t> max_age{};
    // The current time in Unix seconds for max_age; when empty, the system clock's (a clock set
    // before 1970 counts as 0).
    std::optional<std::uint64_t> now{};
};

class StreamVerifier;

// The successful verdict of a stream verification: both signatures verified (and, for
// StreamVerifier::finalize(const Policy&), the policy passed). It is the only holder of an
// authenticated trusted comment. A value that owns its comment: copy and keep it freely.
class Verified {
public:
    // The authenticated trusted comment. Valid while this verdict lives: on a temporary
    // verdict, take the comment by value instead.
    const TrustedComment& trusted_comment() const& noexcept { return comment_; }
    TrustedComment trusted_comment() && noexcept { return std::move(comment_); }

    // Checks `policy` against the comment, as finalize(const Policy&) does; for an updater that
    // decides its policy after seeing the verdict, or checks several.
    [[nodiscard]] std::expected<void, Error> check(const Policy& policy) const noexcept;

private:
    friend class StreamVerifier;
    explicit Verified(TrustedComment comment) noexcept : comment_(std::move(comment)) {}
    TrustedComment comment_;
};

}  // namespace quillgate
