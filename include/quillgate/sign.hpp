// The signing side: key pairs, secret key files encrypted at rest, and streamed signing of
// payloads in the form that quillgate::PublicKey and quillgate::Signature read back.
//
//     auto key = quillgate::SecretKey::generate();                 // once, on a trusted machine
//     auto file = key->encode(passphrase, "release key 2026");     // the secret key file's text
//     std::string pub = key->public_key_text("release key 2026");  // for the updater
//
//     auto key = quillgate::SecretKey::decode(file_text, passphrase);  // WrongPassphrase, ...
//     auto signer = key->sign_stream();
//     while (/* more payload */) signer->update(chunk);
//     auto signature_text = std::move(*signer).finalize("timestamp:1765843200\tfile:update.bin");
//
// Everything secret goes through libsodium: Ed25519 signing (constant time), Argon2id,
// XChaCha20-Poly1305, random bytes and the wiping of secrets. Only this library links it; a
// program that only verifies links libquillgate and never libsodium. Link libquillgate-sign.a
// (CMake: quillgate::quillgate_sign; pkg-config: quillgate-sign).
//
// Failures are values (std::expected<T, SignError>), never thrown.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quillgate/blake2b.hpp"

namespace quillgate {

namespace sign_detail {
struct SecretKeyState;
struct SecretKeyStateDeleter {
    void operator()(SecretKeyState* state) const noexcept;
};
// The library's own access to the private parts of SecretKey and SecretText, declared and
// defined inline in its private sources; no test seam.
struct SecretKeyInternals;
}  // namespace sign_detail

// The kinds of failure of this library, with the same names in C (QUILLGATE_SIGN_ and the name
// in upper snake case).
//   InvalidEncoding       decode: the text is not an intact secret key file (damaged, truncated,
//                         or another kind of file)
//   UnsupportedAlgorithm  decode: an intact file of a format version, algorithm, KDF or cipher
//                         that this library does not know, or KDF costs beyond its limits
//   WrongPassphrase       decode: the file is intact but the passphrase does not open it
//   InvalidComment        encode, public_key_text, finalize: a comment that cannot stand on one
//                         line of the text (a line feed in it, a carriage return at its end) or
//                         that is not UTF-8
//   OutOfMemory           any call that allocates, the KDF's memory included
//   LibraryUnavailable    libsodium could not be initialised (no source of randomness)
enum class SignErrorKind : std::uint8_t {
    InvalidEncoding = 1,
    UnsupportedAlgorithm = 6,
    OutOfMemory = 8,
    WrongPassphrase = 16,
    InvalidComment = 17,
    LibraryUnavailable = 18,
};

class [[nodiscard]] SignError {
public:
    explicit SignError(SignErrorKind kind) noexcept : kind_(kind) {}
    SignErrorKind kind() const noexcept { return kind_; }
    // "WrongPassphrase", ...
    std::string_view name() const noexcept;
    // A sentence without a final full stop, e.g. "the passphrase does not open this secret key".
    std::string_view message() const noexcept;
    friend bool operator==(const SignError&, const SignError&) = default;

private:
    SignErrorKind kind_;
};

class Signer;

// The text of a secret key file, or any other text that may hold a secret: owned, wiped when
// destroyed, not copyable.
class SecretText {
public:
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();
    std::string_view text() const noexcept { return text_; }

private:
    friend struct sign_detail::SecretKeyInternals;
    explicit SecretText(std::string&& text) noexcept : text_(std::move(text)) {}
    std::string text_;
};

// An Ed25519 key pair with its 8-byte key id. The secret half lives in memory of its own
// (libsodium's guarded allocation, locked against swapping where the system allows), is wiped
// when the key is destroyed, and cannot be copied: move the key, or share a reference.
// A moved-from key holds nothing; only destruction and assignment are allowed on it.
class SecretKey {
public:
    // A new key pair and a random key id, from the system's random source.
    [[nodiscard]] static std::expected<SecretKey, SignError> generate() noexcept;

    // Whether a secret key file's text is encrypted (needs a passphrase). Fails like decode
    // does for a text that is not an intact secret key file.
    [[nodiscard]] static std::expected<bool, SignError> is_encrypted(
        std::string_view text) noexcept;

    // Decodes a secret key file's text. The passphrase is used only for an encrypted file;
    // an unencrypted one (made by encode_unencrypted, and saying so) ignores it. The text and the
    // passphrase are read during the call only. The KDF's cost comes from the file.
    [[nodiscard]] static std::expected<SecretKey, SignError> decode(
        std::string_view text, std::string_view passphrase) noexcept;

    // The secret key file's text, encrypted under the passphrase with the default KDF costs
    // (Argon2id, 3 passes over 256 MiB): an untrusted comment line ("untrusted comment: " and
    // `comment`) and one Base64 line. Salt and nonce are new on every call.
    [[nodiscard]] std::expected<SecretText, SignError> encode(
        std::string_view passphrase, std::string_view comment) const noexcept;
    // The same file without encryption: it says so in its untrusted comment and in its header,
    // and anyone who can read it can sign. For keys kept in a secret store that encrypts.
    [[nodiscard]] std::expected<SecretText, SignError> encode_unencrypted(
        std::string_view comment) const noexcept;

    // The public key text that PublicKey::decode reads: "untrusted comment: " and `comment`, then
    // the Base64 of "Ed", the key id and the public key.
    [[nodiscard]] std::expected<std::string, SignError> public_key_text(
        std::string_view comment) const noexcept;

    // Starts signing a payload read in chunks.
    [[nodiscard]] std::expected<Signer, SignError> sign_stream() const noexcept;

    const std::array<std::uint8_t, 8>& key_id() const noexcept;
    const std::array<std::uint8_t, 32>& public_key() const noexcept;

    SecretKey(SecretKey&&) noexcept = default;
    SecretKey& operator=(SecretKey&&) noexcept = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey() = default;

private:
    friend struct sign_detail::SecretKeyInternals;
    explicit SecretKey(
        std::unique_ptr<sign_detail::SecretKeyState, sign_detail::SecretKeyStateDeleter>
            state) noexcept
        : state_(std::move(state)) {}
    std::unique_ptr<sign_detail::SecretKeyState, sign_detail::SecretKeyStateDeleter> state_;
};

// The signing of a payload read in chunks, the mirror of StreamVerifier: BLAKE2b-512 over the
// chunks, then the Ed25519 signature of the digest and the global signature over that signature
// and the trusted comment. Holds its own wiped copy of the secret key, so the SecretKey it came
// from may go away; not copyable. One signer is used by one thread at a time.
class Signer {
public:
    // Absorbs the next bytes of the payload, any length, zero included.
    void update(std::span<const std::uint8_t> chunk) noexcept;
    // The four-line signature text that Signature::decode reads ("ED": over the digest), with
    // `trusted_comment` as its trusted comment. Call once, after the last update, on an rvalue
    // (`std::move(signer).finalize(...)`): the signer is used up, and a second call on an lvalue
    // does not compile. A comment refused with InvalidComment leaves the signer as it was, so
    // the call may be repeated with a valid comment.
    [[nodiscard]] std::expected<std::string, SignError> finalize(
        std::string_view trusted_comment) && noexcept;

    Signer(Signer&&) noexcept = default;
    Signer& operator=(Signer&&) noexcept = default;
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;
    ~Signer() = default;

private:
    friend class SecretKey;
    explicit Signer(SecretKey&& key) noexcept : key_(std::move(key)), hasher_(BLAKE2B_OUTBYTES) {}
    SecretKey key_;
    Blake2b hasher_;
};

// The encoded form of a key or signature text: its standard padded Base64 (RFC 4648) on one
// line, without a line end. The public key's encoded form is what an updater embeds and the
// quillgate tool takes as its third argument; a signature text's is the content of the
// signature file that the tool takes. Fails only with OutOfMemory.
[[nodiscard]] std::expected<std::string, SignError> encoded_text(std::string_view text) noexcept;

}  // namespace quillgate
