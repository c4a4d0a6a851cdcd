// PublicKey::decode and Signature::decode on any text: they never crash, they accept and refuse
// exactly as a reference model of the two formats does (with the same error kind; a text that
// is not UTF-8 is refused as a whole, whatever it holds), and an
// accepted text rebuilds, from the decoded fields, to the same lines.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "lib/unverified_comment.hpp"
#include "quillgate/error.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"

namespace {

using namespace quillgate::fuzz;
using quillgate::ErrorKind;

// The space at the end belongs to the prefix: "trusted comment:x" does not match, and the comment
// text starts at byte 17.
constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";

// The canonical Base64 field of exactly `length` bytes on `line`, or nothing.
std::optional<std::vector<std::uint8_t>> field(std::string_view line, std::size_t length) {
    // The length is checked after decoding, so a canonical line of the wrong size gives nothing,
    // just as a non-canonical one does.
    auto bytes = reference_base64_decode(line);
    if (!bytes || bytes->size() != length) return std::nullopt;
    return bytes;
}

// Case matters in the first byte only: "Ed" and "ED" pass, "ed" does not.
bool known_algorithm(std::uint8_t first, std::uint8_t second) {
    return first == 'E' && (second == 'd' || second == 'D');
}

void check_public_key(std::string_view text) {
    const auto key = quillgate::PublicKey::decode(text);
    // Checked before the lines are split, because a bad byte anywhere, even in a line that is
    // otherwise ignored, decides the error kind.
    if (reference_first_invalid_utf8(as_bytes(text))) {
        require(!key && key.error().kind() == ErrorKind::InvalidEncoding,
                "a key text that is not UTF-8 is InvalidEncoding");
        return;
    }
    const auto lines = reference_lines(text);
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size test guards lines[1]; lines
    // after the second have no influence.
    const auto key_line = lines.size() >= 2 ? field(lines[1], 42) : std::nullopt;
    if (!key_line) {
        require(!key && key.error().kind() == ErrorKind::InvalidEncoding,
                "a key text without a 42-byte canonical key line is InvalidEncoding");
        return;
    }
    // Reached only with a 42-byte field, so both indexes exist. A line of the wrong length is thus
    // InvalidEncoding even when its algorithm is unknown too.
    if (!known_algorithm((*key_line)[0], (*key_line)[1])) {
        require(!key && key.error().kind() == ErrorKind::UnsupportedAlgorithm,
                "a well-formed key of another algorithm is UnsupportedAlgorithm");
        return;
    }
    // A failed require aborts, so the dereferences of key below are reached only when it holds a
    // value.
    require(key.has_value(), "a well-formed key text decodes");
    const auto fields = concatenated(key->algorithm(), key->key_id(), key->key());
    require(key->untrusted_comment() == lines[0], "the comment is the first line");
    // Comparing text with text works because a canonical encoding is the only spelling of its
    // bytes.
    require(base64_encode(fields) == lines[1], "the fields rebuild the key line");

    // The rebuilt text decodes to the same key. CR LF line ends keep a comment that ends in a
    // carriage return whole.
    const auto again = quillgate::PublicKey::decode(key->untrusted_comment() + "\r\n" +
                                                    base64_encode(fields) + "\r\n");
    require(again && again->untrusted_comment() == key->untrusted_comment() &&
                again->algorithm() == key->algorithm() && again->key_id() == key->key_id() &&
                again->key() == key->key(),
            "the rebuilt key text decodes to the same key");
}

void check_signature(std::string_view text) {
    const auto signature = quillgate::Signature::decode(text);
    if (reference_first_invalid_utf8(as_bytes(text))) {
        require(!signature && signature.error().kind() == ErrorKind::InvalidEncoding,
                "a signature text that is not UTF-8 is InvalidEncoding");
        return;
    }
    const auto lines = reference_lines(text);
    const bool well_formed = lines.size() >= 4 && field(lines[1], 74) && field(lines[3], 64) &&
                             lines[2].starts_with(TRUSTED_COMMENT_PREFIX);
    if (!well_formed) {
        require(!signature && signature.error().kind() == ErrorKind::InvalidEncoding,
                "a malformed signature text is InvalidEncoding");
        return;
    }
    // Decodes the same line again; the dereference holds because well_formed already required this
    // field.
    const auto signature_field = *field(lines[1], 74);
    if (!known_algorithm(signature_field[0], signature_field[1])) {
        require(!signature && signature.error().kind() == ErrorKind::UnsupportedAlgorithm,
                "a well-formed signature of another algorithm is UnsupportedAlgorithm");
        return;
    }
    require(signature.has_value(), "a well-formed signature text decodes");
    require(signature->untrusted_comment() == lines[0], "the comment is line 1");
    const std::string_view comment = quillgate::unverified_comment_text(*signature);
    require(comment == lines[2].substr(TRUSTED_COMMENT_PREFIX.size()),
            "the comment text follows the prefix");
    require(signature->is_non_legacy() == (signature_field[1] == 'D'), "ED marks the digest mode");

    // The flag is enough to restore both algorithm bytes, since only "Ed" and "ED" get this far.
    const std::array<std::uint8_t, 2> algorithm{
        'E', signature->is_non_legacy() ? std::uint8_t{'D'} : std::uint8_t{'d'}};
    const auto rebuilt_field = concatenated(algorithm, signature->key_id(), signature->signature());
    require(base64_encode(rebuilt_field) == lines[1], "the fields rebuild line 2");
    require(base64_encode(signature->global_signature()) == lines[3],
            "the global signature rebuilds line 4");

    // With CR LF a comment "x\r" is written as "x\r\r\n" and loses only the last carriage return
    // when read; a bare line feed would turn it into "x". The last line has no line end, so
    // decoding must also accept a text that stops there.
    const std::string rebuilt = signature->untrusted_comment() + "\r\n" +
                                base64_encode(rebuilt_field) +
                                "\r\ntrusted comment: " + std::string(comment) + "\r\n" +
                                base64_encode(signature->global_signature());
    const auto again = quillgate::Signature::decode(rebuilt);
    require(again && again->untrusted_comment() == signature->untrusted_comment() &&
                quillgate::unverified_comment_text(*again) == comment &&
                again->key_id() == signature->key_id() &&
                again->signature() == signature->signature() &&
                again->global_signature() == signature->global_signature() &&
                again->is_non_legacy() == signature->is_non_legacy(),
            "the rebuilt signature text decodes to the same signature");
}

}  // namespace

// Both checks get the same text and share no state, so their order does not matter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text({data, size});
    check_public_key(text);
    check_signature(text);
    return 0;
}
