// TrustedComment: the trusted comment of a signature that has verified, and its fields.
//
// The global signature covers the comment, so once both signatures have verified the comment is
// as authentic as the payload. That is the only way to get one: StreamVerifier::finalize hands it
// out inside its Verified verdict, and nothing in this library shows the comment of a signature
// that has not verified (before the verdict it is whatever the signature text holds).
//
// The convention: fields separated by tabs, each "name:value", cut at the first colon, so a value
// may hold colons; a field without a colon is a name with an empty value. Two fields have a
// meaning here:
//   timestamp   the signing time in Unix seconds, decimal digits only (no sign, no spaces)
//   file        the name of the signed file
//   expires     the time in Unix seconds, digits only, from which the signer no longer vouches
//               for the release
// Every other field is kept and can be read by name. A comment that does not follow the
// convention at all is still a valid signature's comment: only the accessors and the policy
// checks that need a field fail, with MissingField or MalformedField.
//
//     const quillgate::TrustedComment& comment = verified->trusted_comment();
//     const auto timestamp = comment.timestamp();  // MissingField, MalformedField
//     for (const quillgate::TrustedComment::Field& field : comment.fields()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillgate/error.hpp"

namespace quillgate {

class StreamVerifier;

class TrustedComment {
public:
    struct Field {
        std::string_view name;
        std::string_view value;
        friend bool operator==(const Field&, const Field&) = default;
    };

    // The fields in their order in the comment, parsed as they are visited: a forward range of
    // Field whose views point into the comment. The empty comment has no fields; otherwise there
    // is one field more than there are tabs (so "a\t\tb" has an empty field in the middle).
    class Fields {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Field;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = Field;

            iterator() = default;
            Field operator*() const noexcept;
            iterator& operator++() noexcept;
            iterator operator++(int) noexcept {
                iterator before = *this;
                ++*this;
                return before;
            }
            friend bool operator==(const iterator& a, const iterator& b) noexcept {
                return a.rest_.data() == b.rest_.data() && a.at_end_ == b.at_end_;
            }

        private:
            friend class Fields;
            iterator(std::string_view rest, bool at_end) noexcept : rest_(rest), at_end_(at_end) {}
            // The text from the current field to the end of the comment.
            std::string_view rest_;
            bool at_end_ = true;
        };

        iterator begin() const noexcept { return iterator(text_, text_.empty()); }
        iterator end() const noexcept { return iterator(text_.substr(text_.size()), true); }

    private:
        friend class TrustedComment;
        explicit Fields(std::string_view text) noexcept : text_(text) {}
        std::string_view text_;
    };

    // The comment text, byte for byte as signed (any bytes but a line feed; possibly empty).
    // Views and ranges from these accessors are valid while this comment lives, so none is
    // offered on a temporary.
    std::string_view text() const& noexcept { return text_; }
    std::string_view text() const&& = delete;
    Fields fields() const& noexcept { return Fields(text_); }
    Fields fields() const&& = delete;
    // The value of the first field called `name`, or nothing when there is none.
    std::optional<std::string_view> find(std::string_view name) const& noexcept;
    std::optional<std::string_view> find(std::string_view name) const&& = delete;

    // The "timestamp" field as Unix seconds. Fails with MissingField when there is none, and
    // with MalformedField when it is not all decimal digits, does not fit 64 bits, or appears more
    // than once (two timestamps leave it open which one the signer meant).
    std::expected<std::uint64_t, Error> timestamp() const noexcept;
    // The "expires" field as Unix seconds, with the errors of timestamp().
    std::expected<std::uint64_t, Error> expires() const noexcept;
    // The "file" field. Fails with MissingField when there is none, and with MalformedField when
    // it is empty or appears more than once. The view points into this comment.
    std::expected<std::string_view, Error> file() const& noexcept;
    std::expected<std::string_view, Error> file() const&& = delete;

    friend bool operator==(const TrustedComment&, const TrustedComment&) = default;

private:
    friend class StreamVerifier;
    explicit TrustedComment(std::string text) noexcept : text_(std::move(text)) {}
    std::string text_;
};

static_assert(std::forward_iterator<TrustedComment::Fields::iterator>);

}  // namespace quillgate
