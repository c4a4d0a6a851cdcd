/*
 * Splits a trusted comment's text into tab-separated fields, each a name and a value around a
 * colon, and looks values up by name. The iterator parses one field at a time as it advances, so
 * every lookup walks the text again and no table is built. find() takes the first match, whereas
 * timestamp(), expires() and file() refuse a field that is missing or repeated.
 */
#include "quillgate/trusted_comment.hpp"

#include <algorithm>
#include <new>
#include <string>

#include "lib/decimal.hpp"
#include "lib/field_errors.hpp"

namespace quillgate {

namespace {

constexpr char FIELD_SEPARATOR = '\t';
constexpr char NAME_END = ':';

// The values of the fields called `name`: the first, and whether another follows.
struct Occurrences {
    std::optional<std::string_view> first;
    bool repeated = false;
};

Occurrences occurrences(const TrustedComment& comment, std::string_view name) noexcept {
    Occurrences found;
    for (const TrustedComment::Field field : comment.fields()) {
        if (field.name != name) continue;
        // "expires:5\texpires:9" gives first "5" and repeated true; the walk stops there, as a
        // third occurrence would change nothing.
        if (found.first) {
            found.repeated = true;
            break;
        }
        found.first = field.value;
    }
    return found;
}

}  // namespace

TrustedComment::Field TrustedComment::Fields::iterator::operator*() const noexcept {
    const std::string_view field = rest_.substr(0, rest_.find(FIELD_SEPARATOR));
    const std::size_t colon = field.find(NAME_END);
    // Without a colon the whole field is the name; the empty value still points into the comment's
    // text, at the field's end.
    if (colon == std::string_view::npos) return Field{field, field.substr(field.size())};
    // Only the first colon splits, so "file:a:b" has the value "a:b".
    return Field{field.substr(0, colon), field.substr(colon + 1)};
}

TrustedComment::Fields::iterator& TrustedComment::Fields::iterator::operator++() noexcept {
    const std::size_t separator = rest_.find(FIELD_SEPARATOR);
    if (separator == std::string_view::npos) {
        rest_.remove_prefix(rest_.size());
        // An empty rest_ alone can't mark the end: after "a:1\t" one empty field is still to come.
        at_end_ = true;
    } else {
        // A separator always has a field behind it, if only an empty one.
        rest_.remove_prefix(separator + 1);
    }
    return *this;
}

// Later fields of the same name are ignored here, without an error.
std::optional<std::string_view> TrustedComment::find(std::string_view name) const& noexcept {
    const Fields all = fields();
    const auto match = std::ranges::find(all, name, &Field::name);
    if (match == all.end()) return std::nullopt;
    return (*match).value;
}

namespace {

std::expected<std::uint64_t, Error> seconds_field(const TrustedComment& comment,
                                                  std::string_view name) noexcept {
    const Occurrences found = occurrences(comment, name);
    if (!found.first) return std::unexpected(missing_field(name));
    // Checked before parsing, so a repeat is refused even when both values are equal or malformed.
    if (found.repeated) return std::unexpected(repeated_field(name));
    const auto seconds = parse_decimal(*found.first);
    if (!seconds) {
        return std::unexpected(
            malformed_field(name, *found.first, "decimal Unix seconds (digits only, below 2^64)"));
    }
    return *seconds;
}

}  // namespace

std::expected<std::uint64_t, Error> TrustedComment::timestamp() const noexcept {
    return seconds_field(*this, "timestamp");
}

std::expected<std::uint64_t, Error> TrustedComment::expires() const noexcept {
    return seconds_field(*this, "expires");
}

std::expected<std::string_view, Error> TrustedComment::file() const& noexcept {
    const Occurrences found = occurrences(*this, "file");
    if (!found.first) return std::unexpected(missing_field("file"));
    if (found.repeated) return std::unexpected(repeated_field("file"));
    // Both "file:" and a bare "file" arrive here with an empty value.
    if (found.first->empty()) return std::unexpected(malformed_field("file", "", "a file name"));
    return *found.first;
}

}  // namespace quillgate
