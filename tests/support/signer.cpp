#include "support/signer.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace quillgate::test {

namespace {

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fixture signer: ") + what);
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

PkeyPtr private_key(const std::array<std::uint8_t, 32>& seed) {
    PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
                &EVP_PKEY_free);
    require(key != nullptr, "EVP_PKEY_new_raw_private_key");
    return key;
}

std::vector<std::uint8_t> bytes_of(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

SignedFixture assemble(std::span<const std::uint8_t> signed_message, const SignOptions& options) {
    const std::string eol = options.crlf ? "\r\n" : "\n";
    SignedFixture out;
    out.public_key = ed25519_public_key(options.seed);

    const std::array<std::uint8_t, 2> key_algorithm{'E', 'd'};
    const std::array<std::uint8_t, 2> sig_algorithm{'E', static_cast<std::uint8_t>(options.legacy ? 'd' : 'D')};
    const auto& sig_key_id = options.signature_key_id ? *options.signature_key_id : options.key_id;

    out.key_text = options.key_untrusted_comment + eol +
                   base64_encode(bytes_of({key_algorithm, options.key_id, out.public_key})) + eol;

    const auto signature = ed25519_sign(options.seed, signed_message);
    const auto comment = as_bytes(options.trusted_comment);
    const auto global_signature = ed25519_sign(options.seed, bytes_of({signature, comment}));

    out.signature_text = options.signature_untrusted_comment + eol +
                         base64_encode(bytes_of({sig_algorithm, sig_key_id, signature})) + eol +
                         "trusted comment: " + options.trusted_comment + eol +
                         base64_encode(global_signature) + eol;

    out.encoded_key = base64_encode(out.key_text);
    out.encoded_signature = base64_encode(out.signature_text);
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (bytes.size() - i == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_encode(const std::string& text) { return base64_encode(as_bytes(text)); }

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 64> digest{};
    unsigned int size = 0;
    require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_blake2b512(), nullptr) == 1 &&
                size == digest.size(),
            "EVP_Digest(BLAKE2b-512)");
    return digest;
}

std::array<std::uint8_t, 32> ed25519_public_key(const std::array<std::uint8_t, 32>& seed) {
    const auto key = private_key(seed);
    std::array<std::uint8_t, 32> pk{};
    std::size_t size = pk.size();
    require(EVP_PKEY_get_raw_public_key(key.get(), pk.data(), &size) == 1 && size == pk.size(),
            "EVP_PKEY_get_raw_public_key");
    return pk;
}

std::array<std::uint8_t, 64> ed25519_sign(const std::array<std::uint8_t, 32>& seed,
                                          std::span<const std::uint8_t> message) {
    const auto key = private_key(seed);
    MdCtxPtr ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    require(ctx != nullptr, "EVP_MD_CTX_new");
    require(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1, "EVP_DigestSignInit");
    std::array<std::uint8_t, 64> sig{};
    std::size_t size = sig.size();
    require(EVP_DigestSign(ctx.get(), sig.data(), &size, message.data(), message.size()) == 1 &&
                size == sig.size(),
            "EVP_DigestSign");
    return sig;
}

SignedFixture sign_payload(std::span<const std::uint8_t> payload, const SignOptions& options) {
    if (options.legacy) return assemble(payload, options);
    const auto digest = blake2b512(payload);
    return assemble(digest, options);
}

SignedFixture sign_digest(const std::array<std::uint8_t, 64>& digest, const SignOptions& options) {
    require(!options.legacy, "a legacy signature needs the payload itself");
    return assemble(digest, options);
}

}  // namespace quillgate::test
