// The whole verification, from a key text, a signature text and payload bytes: decode both
// texts, start a streamed verification, feed the payload in chunks cut where the input says,
// and take the verdict. Two kinds of input:
//  - signed: a key derived from fuzz bytes signs with OpenSSL, then the fuzzer changes fields,
//    payload and texts; the verdict must be the one that the changed fields call for (the
//    container rules, then OpenSSL's Ed25519 over OpenSSL's BLAKE2b-512);
//  - raw: the tool's own inputs (the encoded key, the signature file's content and the payload),
//    through the outer decoding too.
// Either way, once both texts decode, the verdict for an honest key must be OpenSSL's on the
// decoded fields. OpenSSL's key policy differs from this tool's only for non-canonical and
// small-order keys, which an honest key never is.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/decoded_text.hpp"
#include "crypto/curve25519_reference.hpp"
#include "fuzz_target.hpp"
#include "lib/unverified_comment.hpp"
#include "quillgate/error.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "support/oracle.hpp"
#include "support/signer.hpp"

namespace {

using namespace quillgate::fuzz;
using quillgate::ErrorKind;
using Bytes = std::vector<std::uint8_t>;

// What the input describes: an honest signing, then changes to its parts.
struct Scenario {
    std::array<std::uint8_t, 32> seed{};
    std::array<std::uint8_t, 2> key_algorithm{'E', 'd'};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 2> signature_algorithm{'E', 'D'};
    std::array<std::uint8_t, 8> signature_key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::array<std::uint8_t, 64> global_signature{};
    std::string untrusted_comment;
    std::string comment;
    Bytes payload;
    std::array<std::uint8_t, 32> public_key{};
};

enum Flag : std::uint8_t {
    RAW = 1 << 7,             // the tool's inputs verbatim
    CRLF = 1 << 0,
    LEGACY = 1 << 1,          // "Ed": signs the payload itself
    OTHER_SIGNER = 1 << 2,    // signed with another seed than the key's
    KEY_ED_UPPER = 1 << 3,    // the key marked "ED"
    NO_FINAL_LINE_END = 1 << 4,
    TRAILING_LINES = 1 << 5,
};

// A trusted comment is one line: no line feed, and no carriage return at its end (the line
// rule would drop it).
void make_one_line(std::string& comment) {
    std::ranges::replace(comment, '\n', ' ');
    if (comment.ends_with('\r')) comment.back() = ' ';
}

void flip(std::span<std::uint8_t> bytes, std::size_t offset, std::uint8_t mask) {
    if (!bytes.empty()) bytes[offset % bytes.size()] ^= mask;
}

std::span<std::uint8_t> writable_bytes(std::string& text) {
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

// A key that could come from a key pair: its y field is canonical (below p) and is not the y of
// one of the eight points of small order (0, 1, p - 1 and the two of order 8).
bool honest_looking(const std::array<std::uint8_t, 32>& key) {
    namespace ref = quillgate::test;
    auto y_bytes = key;
    y_bytes[31] &= 0x7F;
    const ref::Bn y = ref::bn_from_le(y_bytes);
    const ref::Bn p = ref::bn_p();
    if (BN_cmp(y.get(), p.get()) >= 0) return false;
    static const std::array<std::uint8_t, 32> order_8_y = {
        0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
        0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
        0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a};
    const ref::Bn y8 = ref::bn_from_le(order_8_y);
    for (const BIGNUM* small : std::array<const BIGNUM*, 2>{y8.get(), BN_value_one()}) {
        ref::Bn minus = ref::bn_new();
        BN_sub(minus.get(), p.get(), small);
        if (BN_cmp(y.get(), small) == 0 || BN_cmp(y.get(), minus.get()) == 0) return false;
    }
    return !BN_is_zero(y.get());
}

// The run as the tool does it, from the container texts on; the verdict is nothing when the
// payload is verified. Once both texts decode, an honest key's verdict must be OpenSSL's on
// the decoded fields.
std::optional<ErrorKind> verify(std::string_view key_text, std::string_view signature_text,
                                std::span<const std::uint8_t> payload,
                                const std::vector<std::size_t>& cuts) {
    const auto key = quillgate::PublicKey::decode(key_text);
    if (!key) return key.error().kind();
    const auto signature = quillgate::Signature::decode(signature_text);
    if (!signature) return signature.error().kind();
    std::optional<ErrorKind> verdict;
    if (auto verifier = key->verify_stream(*signature); !verifier) {
        verdict = verifier.error().kind();
    } else {
        std::size_t from = 0;
        for (const std::size_t cut : cuts) {
            verifier->update(payload.subspan(from, cut - from));
            from = cut;
        }
        verifier->update(payload.subspan(from));
        const auto result = verifier->finalize();
        if (!result) verdict = result.error().kind();
    }

    if (!honest_looking(key->key())) return verdict;
    std::optional<ErrorKind> expected;
    if (key->key_id() != signature->key_id()) {
        expected = ErrorKind::UnexpectedKeyId;
    } else if (!signature->is_non_legacy()) {
        expected = ErrorKind::UnsupportedLegacyMode;
    } else {
        const auto digest = openssl_blake2b512(payload);
        const bool valid =
            openssl_ed25519_verify(key->key(), digest, signature->signature()) &&
            openssl_ed25519_verify(key->key(),
                                   concatenated(signature->signature(),
                                                quillgate::unverified_comment_text(*signature)),
                                   signature->global_signature());
        if (!valid) expected = ErrorKind::InvalidSignature;
    }
    require(verdict == expected, "the verdict on an honest key is OpenSSL's on the decoded fields");
    return verdict;
}

std::vector<std::size_t> read_cuts(InputReader& input, std::size_t payload_size) {
    std::vector<std::size_t> cuts(input.byte() % 8);
    for (auto& cut : cuts) cut = input.u16() % (payload_size + 1);
    std::ranges::sort(cuts);
    return cuts;
}

// The tool's inputs verbatim: the encoded key, the signature file's content, the payload.
void run_raw(InputReader& input) {
    const std::string encoded_key(as_text(input.bytes(input.u16())));
    const std::string signature_file(as_text(input.bytes(input.u16())));
    const auto payload_bytes = input.bytes(input.u16());
    const std::vector<std::uint8_t> payload(payload_bytes.begin(), payload_bytes.end());
    const auto cuts = read_cuts(input, payload.size());
    const auto signature_text = quillgate::tool::decoded_text(signature_file, "updater signature");
    const auto key_text = quillgate::tool::decoded_text(encoded_key, "embedded updater public key");
    if (signature_text && key_text) verify(*key_text, *signature_text, payload, cuts);
}

bool is_utf8(const std::string& text) {
    return !quillgate::test::reference_first_invalid_utf8(quillgate::test::as_bytes(text));
}

std::optional<ErrorKind> expected_from_fields(const Scenario& s) {
    const auto known = [](const std::array<std::uint8_t, 2>& a) {
        return a[0] == 'E' && (a[1] == 'd' || a[1] == 'D');
    };
    // Each text is checked whole for UTF-8 before anything else in it, and the key text is
    // decoded first; the untrusted comment is in both.
    if (!is_utf8(s.untrusted_comment)) return ErrorKind::InvalidEncoding;
    if (!known(s.key_algorithm)) return ErrorKind::UnsupportedAlgorithm;
    if (!is_utf8(s.comment)) return ErrorKind::InvalidEncoding;
    if (!known(s.signature_algorithm)) return ErrorKind::UnsupportedAlgorithm;
    if (s.key_id != s.signature_key_id) return ErrorKind::UnexpectedKeyId;
    if (s.signature_algorithm[1] != 'D') return ErrorKind::UnsupportedLegacyMode;
    const auto digest = openssl_blake2b512(s.payload);
    const bool valid = openssl_ed25519_verify(s.public_key, digest, s.signature) &&
                       openssl_ed25519_verify(s.public_key, concatenated(s.signature, s.comment),
                                              s.global_signature);
    return valid ? std::nullopt : std::optional(ErrorKind::InvalidSignature);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input({data, size});
    const std::uint8_t flags = input.byte();
    if (flags & RAW) {
        run_raw(input);
        return 0;
    }
    Scenario s;
    s.seed = input.array<32>();
    s.key_id = input.array<8>();
    s.signature_key_id = s.key_id;
    s.untrusted_comment = std::string(as_text(input.bytes(input.byte() % 16)));
    make_one_line(s.untrusted_comment);
    s.comment = std::string(as_text(input.bytes(input.byte())));
    make_one_line(s.comment);
    const auto payload = input.bytes(input.u16() % 2048);
    s.payload.assign(payload.begin(), payload.end());
    const auto cuts = read_cuts(input, s.payload.size());

    // The honest signing.
    std::array<std::uint8_t, 32> signing_seed = s.seed;
    if (flags & OTHER_SIGNER) signing_seed[0] ^= 0x01;
    s.public_key = quillgate::test::ed25519_public_key(s.seed);
    if (flags & KEY_ED_UPPER) s.key_algorithm[1] = 'D';
    if (flags & LEGACY) {
        s.signature_algorithm[1] = 'd';
        s.signature = quillgate::test::ed25519_sign(signing_seed, s.payload);
    } else {
        s.signature = quillgate::test::ed25519_sign(signing_seed, openssl_blake2b512(s.payload));
    }
    s.global_signature =
        quillgate::test::ed25519_sign(signing_seed, concatenated(s.signature, s.comment));

    // Changes to the fields, after the signing; changes to the texts come later.
    std::vector<std::array<std::uint8_t, 3>> text_changes;
    bool fields_changed = false;
    while (!input.empty()) {
        const std::uint8_t target = input.byte();
        const std::uint8_t offset = input.byte();
        const std::uint8_t mask = input.byte();
        fields_changed = fields_changed || (target % 10 < 8 && mask != 0);
        switch (target % 10) {
            case 0: flip(s.key_algorithm, offset, mask); break;
            case 1: flip(s.key_id, offset, mask); break;
            case 2: flip(s.signature_algorithm, offset, mask); break;
            case 3: flip(s.signature_key_id, offset, mask); break;
            case 4: flip(s.signature, offset, mask); break;
            case 5: flip(s.global_signature, offset, mask); break;
            case 6: flip(s.payload, offset, mask); break;
            case 7:
                if (s.comment.empty() && mask != 0) s.comment.push_back(static_cast<char>(mask));
                flip(writable_bytes(s.comment), offset, mask);
                make_one_line(s.comment);
                break;
            default: text_changes.push_back({target, offset, mask}); break;
        }
    }

    const std::string eol = flags & CRLF ? "\r\n" : "\n";
    const std::string last_eol = flags & NO_FINAL_LINE_END ? "" : eol;
    const std::string trailing = flags & TRAILING_LINES ? eol + "trailing line" + eol : "";
    std::string key_text = s.untrusted_comment + eol +
                           base64_encode(concatenated(s.key_algorithm, s.key_id, s.public_key)) +
                           last_eol + trailing;
    std::string signature_text =
        s.untrusted_comment + eol +
        base64_encode(concatenated(s.signature_algorithm, s.signature_key_id, s.signature)) + eol +
        "trusted comment: " + s.comment + eol + base64_encode(s.global_signature) + last_eol +
        trailing;
    for (const auto& [target, offset, mask] : text_changes) {
        flip(writable_bytes(target % 10 == 8 ? key_text : signature_text), offset, mask);
    }

    const auto verdict = verify(key_text, signature_text, s.payload, cuts);
    if (text_changes.empty()) {
        require(verdict == expected_from_fields(s), "the verdict is the one the fields call for");
        if (!fields_changed && !(flags & (LEGACY | OTHER_SIGNER)) && is_utf8(s.untrusted_comment) &&
            is_utf8(s.comment)) {
            require(!verdict.has_value(), "an honest signing verifies");
        }
    }
    return 0;
}
