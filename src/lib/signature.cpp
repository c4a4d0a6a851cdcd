#include "quillgate/signature.hpp"

#include <algorithm>
#include <new>
#include <span>

#include "base64/base64.hpp"
#include "lib/container_text.hpp"
#include "lib/key_text.hpp"
#include "lib/out_of_memory.hpp"
#include "lib/unverified_comment.hpp"
#include "lib/utf8.hpp"

namespace quillgate {

namespace {

// The decoded signature field: algorithm (2 bytes), key id (8), Ed25519 signature R || S (64).
constexpr std::size_t SIGNATURE_FIELD_BYTES = 74;
constexpr std::size_t GLOBAL_SIGNATURE_BYTES = 64;
// "trusted comment:" and one space; the comment text follows.
constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";

}  // namespace

// Four lines: untrusted comment, Base64 signature field, trusted comment line, Base64 global
// signature; lines behind the fourth are ignored, but the whole text must be UTF-8, checked
// first, as the tool checks it before parsing. Every check that reports InvalidEncoding runs
// before the algorithm check, so UnsupportedAlgorithm means the text is otherwise well-formed.
// A refusal of the commonest mistakes (the encoded form, a file name) carries a hint.
std::expected<Signature, Error> Signature::decode(std::string_view text) noexcept {
    auto result = [text]() noexcept -> std::expected<Signature, Error> {
        try {
            const auto invalid = [] { return std::unexpected(Error(ErrorKind::InvalidEncoding)); };
            if (!utf8::is_utf8(text)) return invalid();
            LineReader lines(text);

            const auto comment = lines.next_line();
            if (!comment) return invalid();

            const auto signature_line = lines.next_line();
            if (!signature_line) return invalid();
            const auto signature_field =
                base64::Base64::decode_exact<SIGNATURE_FIELD_BYTES>(*signature_line);
            if (!signature_field) return invalid();

            const auto trusted_comment_line = lines.next_line();
            if (!trusted_comment_line) return invalid();

            const auto global_line = lines.next_line();
            if (!global_line) return invalid();
            const auto global_signature =
                base64::Base64::decode_exact<GLOBAL_SIGNATURE_BYTES>(*global_line);
            if (!global_signature) return invalid();

            if (!trusted_comment_line->starts_with(TRUSTED_COMMENT_PREFIX)) return invalid();

            const std::span<const std::uint8_t, SIGNATURE_FIELD_BYTES> fields(*signature_field);
            const auto algorithm = fields.first<2>();
            const bool non_legacy = std::ranges::equal(algorithm, ALGORITHM_NON_LEGACY);
            if (!non_legacy && !std::ranges::equal(algorithm, ALGORITHM_LEGACY)) {
                return std::unexpected(Error(ErrorKind::UnsupportedAlgorithm));
            }

            Signature signature;
            signature.non_legacy_ = non_legacy;
            std::ranges::copy(fields.subspan<2, 8>(), signature.key_id_.begin());
            std::ranges::copy(fields.subspan<10, 64>(), signature.signature_.begin());
            signature.global_signature_ = *global_signature;
            signature.untrusted_comment_ = *comment;
            signature.trusted_comment_line_ = *trusted_comment_line;
            return signature;
        } catch (const std::bad_alloc&) {
            return std::unexpected(out_of_memory());
        }
    }();
    if (!result) {
        return std::unexpected(
            key_text::with_misuse_hint(result.error(), text, key_text::TextKind::Signature));
    }
    return result;
}

namespace {

// The comment line is private to Signature, so that no public name hands out a comment that has
// not verified. An explicit instantiation may name a private member: Expose's friend function
// then hands the member's pointer to this file alone.
struct CommentLine {
    using Pointer = std::string Signature::*;
    friend Pointer member_pointer(CommentLine) noexcept;
};

template <typename Member, typename Member::Pointer pointer>
struct Expose {
    friend typename Member::Pointer member_pointer(Member) noexcept { return pointer; }
};

template struct Expose<CommentLine, &Signature::trusted_comment_line_>;

}  // namespace

std::string_view unverified_comment_text(const Signature& signature) noexcept {
    const std::string& line = signature.*member_pointer(CommentLine{});
    return std::string_view(line).substr(TRUSTED_COMMENT_PREFIX.size());
}

}  // namespace quillgate
