// Policy and Verified: what an updater requires of a verified signature's trusted comment, and
// the successful verdict that carries the comment.
//
// A valid signature says only that the key signed these bytes. A mirror that serves validly
// signed files can still serve an older release with a known hole (rollback), keep serving one
// old release forever (freeze), or serve a signed file of another name or platform
// (substitution), or a release that its signer meant to be valid only for a while. The trusted
// comment's "timestamp", "file" and "expires" fields answer these:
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
//   max_age          now - "timestamp" <= max_age, and "timestamp" no
//                    more than max_clock_skew after now                else Expired
//   the signer's     "expires" > now, when the comment has the field
//   expiry           (unless ignore_expiry)                            else Expired
// A check that needs a field the comment lacks fails with MissingField; one whose field is there
// but unusable (see TrustedComment::timestamp, ::file and ::expires) fails with MalformedField.
// Each error's message names what was expected and what was found. The signer's expiry is the
// signer's word and is checked by every policy, an empty one included: an empty policy accepts
// every comment that has no "expires" field or one that has not passed. Only finalize() without
// a policy checks no field at all.
//
// The clock: max_age and the signer's expiry are the checks that trust the clock. A device whose clock was reset (to
// 1970, say) sees every release as signed in the future; with no bound on that, it would accept
// any release however old, so a timestamp more than max_clock_skew seconds after now (a day
// unless set) is refused as well: the clock cannot be trusted for the age then. A clock set back
// also keeps an expired release valid; only a clock the device can trust protects the expiry.
// Without max_age and without an "expires" field (or with ignore_expiry), nothing depends on the
// clock.
//
// The ranges: every value in seconds lies from 0 to POLICY_SECONDS_MAX (the largest signed
// 64-bit number, the range of Unix time in every interface of this library). validate() refuses
// a value beyond it with InvalidPolicy, naming the field and the range, and so do finalize and
// check before they look at the comment: an impossible policy never decides an update.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "quillgate/error.hpp"
#include "quillgate/trusted_comment.hpp"

namespace quillgate {

// The largest value of a Policy field in seconds.
inline constexpr std::uint64_t POLICY_SECONDS_MAX = 9'223'372'036'854'775'807U;
// The clock skew allowed when Policy::max_clock_skew is empty: a day.
inline constexpr std::uint64_t DEFAULT_MAX_CLOCK_SKEW = 86'400;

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
    // The current time in Unix seconds for max_age and the signer's expiry; when empty, the
    // system clock's (a clock set before 1970 counts as 0).
    std::optional<std::uint64_t> now{};
    // For max_age: the most seconds that "timestamp" may lie after `now`, for clocks that
    // disagree a little; when empty, DEFAULT_MAX_CLOCK_SKEW.
    std::optional<std::uint64_t> max_clock_skew{};
    // Accepts a release whose "expires" has passed, and one whose "expires" is malformed. This
    // gives up the signer's own limit on how long a release may be installed: a mirror may then
    // serve a release that its signer withdrew by letting it expire, for as long as it likes.
    bool ignore_expiry = false;

    // Ok when every value lies in its range; else InvalidPolicy, whose message names the first
    // field out of range and the range.
    [[nodiscard]] std::expected<void, Error> validate() const noexcept;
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
