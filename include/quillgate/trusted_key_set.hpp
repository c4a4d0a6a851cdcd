// TrustedKeySet: the keys an updater trusts at once, so that the signing key can be rotated
// without stranding installed copies.
//
// An updater that embeds one key refuses every release signed with any other key, so a new
// signing key could never reach it. A rotation therefore takes two releases: the first, still
// signed with the old key, ships a set of both keys; once it is widely installed, releases are
// signed with the new key; a later release drops the old key from the set.
//
//     std::array<std::string_view, 2> texts{old_key_text, new_key_text};
//     const auto keys = quillgate::TrustedKeySet::decode(texts);  // KeySetError: which text, why
//     if (!keys) return ...;
//     auto verifier = keys->verify_stream(signature);  // UnexpectedKeyId, UnsupportedLegacyMode
//
// The key is chosen by the signature's key id. Everything after the choice is exactly
// PublicKey::verify_stream with that key.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillgate/error.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/stream_verifier.hpp"

namespace quillgate {

class Signature;

// Why TrustedKeySet::decode refused its texts: what is wrong, and with which text. Copying and
// comparing one allocate nothing and cannot fail.
class KeySetError {
public:
    KeySetError(Error error, std::optional<std::size_t> index) noexcept
        : error_(std::move(error)), index_(index) {}

    // InvalidEncoding or UnsupportedAlgorithm (PublicKey::decode's failure of the text),
    // DuplicateKeyId (the text has the key id of an earlier text: two keys with one id would make
    // the choice of key ambiguous, so the set refuses them however it was meant), or
    // OutOfMemory.
    const Error& error() const noexcept { return error_; }
    // The position of the refused text in the span given to decode. Empty for OutOfMemory, which
    // is no text's fault.
    std::optional<std::size_t> index() const noexcept { return index_; }
    // "key text 2: " and the error's message, or the error's message alone without an index.
    // Throws std::bad_alloc when memory runs out, as Error::message does.
    std::string message() const;

    friend bool operator==(const KeySetError&, const KeySetError&) noexcept = default;

private:
    Error error_;
    std::optional<std::size_t> index_;
};

// An immutable value that owns copies of its keys: copy it, keep it for the program's life, and
// use it from several threads at once, like PublicKey.
class TrustedKeySet {
public:
    // Decodes every text with PublicKey::decode, in order. Fails at the first text that does
    // not decode, or whose key id equals that of an earlier text, or with OutOfMemory. An empty
    // span gives the empty set, which trusts no key: every verification fails with
    // UnexpectedKeyId. Takes O(n log n) time for n texts; find takes O(log n).
    [[nodiscard]] static std::expected<TrustedKeySet, KeySetError> decode(
        std::span<const std::string_view> key_texts) noexcept;

    // Reads the keys of one file: one or more public key texts, each either the plain two-line
    // text, which must start with "untrusted comment:", or the Base64 of that whole text on one
    // line (a line that never starts so); blank lines are skipped. Fails with IoError when the
    // file cannot be read (os_error() and path() say why and which); with InvalidEncoding,
    // UnsupportedAlgorithm or DuplicateKeyId for a line that is not a usable key or repeats a
    // key id, and for a file of more than 1 MiB or without any key (path() names the file, the
    // message the line and what was expected); with OutOfMemory. `path` is read during the call
    // only and may name a pipe.
    [[nodiscard]] static std::expected<TrustedKeySet, Error> load_file(
        std::string_view path) noexcept;
    // Reads the keys of every regular file in the directory (symbolic links followed), each file
    // read as load_file reads one, in the byte order of the names, so that the set and the first
    // error are the same on every system. Subdirectories, FIFOs and other entries are passed
    // over. Every other entry must be a key file: a file that holds no key (a README, an editor's
    // backup) is refused with InvalidEncoding naming it, rather than skipped, since a key
    // directory decides whom the updater trusts. So is a directory without any key file. Fails
    // as load_file does, path() naming the entry at fault, and with IoError for the directory.
    [[nodiscard]] static std::expected<TrustedKeySet, Error> load_directory(
        std::string_view path) noexcept;

    // The trusted key whose key id is `key_id`, or nullptr. The pointer is valid as long as
    // this set is.
    [[nodiscard]] const PublicKey* find(const KeyId& key_id) const noexcept;

    // Starts a streamed verification with the key that has the signature's key id. Fails with
    // UnexpectedKeyId when no key of the set has it; otherwise the result is exactly that of
    // PublicKey::verify_stream with that key (UnsupportedLegacyMode for a legacy signature), and
    // the verifier follows that call's lifetime rule, the set standing for its key.
    [[nodiscard]] std::expected<StreamVerifier, Error> verify_stream(
        const Signature& signature) const noexcept;

    // The keys, in the order of the texts.
    std::span<const PublicKey> keys() const noexcept { return keys_; }

private:
    TrustedKeySet() = default;
    std::vector<PublicKey> keys_;
    // The positions in keys_ ordered by key id, for a binary search.
    std::vector<std::size_t> by_key_id_;
};

}  // namespace quillgate
