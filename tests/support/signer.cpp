/*
 * Builds a matching key text and signature text from one seed. Both entry points settle which
 * bytes get signed, the payload or its BLAKE2b-512 digest, and assemble does the rest: it derives
 * the public key, signs twice and encodes the results.
 */
#include "support/signer.hpp"

#include <stdexcept>

#include "support/oracle.hpp"

namespace quillgate::test {

namespace {

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fixture signer: ") + what);
}

SignedFixture assemble(std::span<const std::uint8_t> signed_message, const SignOptions& options) {
    const std::string eol = options.crlf ? "\r\n" : "\n";
    SignedFixture out;
    out.public_key = ed25519_public_key(options.seed);

    const std::array<std::uint8_t, 2> key_algorithm{'E', 'd'};
    const std::array<std::uint8_t, 2> sig_algorithm{
        'E', static_cast<std::uint8_t>(options.legacy ? 'd' : 'D')};
    // A separate id here makes a signature that names another key than the key text does.
    const auto& sig_key_id = options.signature_key_id ? *options.signature_key_id : options.key_id;

    // 2 + 8 + 32 bytes make 42, which encode to 56 characters without padding.
    out.key_text = options.key_untrusted_comment + eol +
                   base64_encode(concatenated(key_algorithm, options.key_id, out.public_key)) + eol;

    const auto signature = ed25519_sign(options.seed, signed_message);
    // Covers the 64 raw signature bytes and then the comment alone, without its "trusted comment:
    // " prefix or line end.
    const auto global_signature =
        ed25519_sign(options.seed, concatenated(signature, options.trusted_comment));

    out.signature_text = options.signature_untrusted_comment + eol +
                         base64_encode(concatenated(sig_algorithm, sig_key_id, signature)) + eol +
                         "trusted comment: " + options.trusted_comment + eol +
                         base64_encode(global_signature) + eol;

    out.encoded_key = base64_encode(out.key_text);
    out.encoded_signature = base64_encode(out.signature_text);
    return out;
}

}  // namespace

SignedFixture sign_payload(std::span<const std::uint8_t> payload, const SignOptions& options) {
    if (options.legacy) return assemble(payload, options);
    const auto digest = openssl_blake2b512(payload);
    return assemble(digest, options);
}

SignedFixture sign_digest(const std::array<std::uint8_t, 64>& digest, const SignOptions& options) {
    // With only a digest at hand, a legacy signature would cover the wrong bytes.
    require(!options.legacy, "a legacy signature needs the payload itself");
    return assemble(digest, options);
}

}  // namespace quillgate::test
