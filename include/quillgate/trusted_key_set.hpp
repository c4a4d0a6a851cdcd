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
#include <cstdint>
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
namespace key_sets {
// The library's reader of key texts; nothing a caller uses.
class KeyCollector;
}  // namespace key_sets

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

    // Reads the keys of a key text: one or more public keys, each either the plain two-line
    // text, whose first line starts with "untrusted comment:", or the Base64 of that whole text
    // on one line, as the command-line tool takes its key argument. White space at either end
    // of a line is no part of it, and lines of white space alone between keys are skipped.
    // Fails with InvalidEncoding, UnsupportedAlgorithm or DuplicateKeyId for a line that is not
    // a usable key or repeats a key id, and for a text without any key: the message names the
    // line and says what was expected and what was found, with the fix for the commonest
    // mistakes (Base64 wrapped over several lines, a key line alone, a file name given as a
    // text); with OutOfMemory. O(n log n) for n keys, as every loader here.
    [[nodiscard]] static std::expected<TrustedKeySet, Error> read_text(
        std::string_view text) noexcept;
    // Reads the keys of one file, as read_text reads a text. Fails with IoError when the file
    // cannot be read (os_error() and path() say why and which), and as read_text does, path()
    // naming the file, also for a file of more than 1 MiB. `path` is read during the call only
    // and may name a pipe.
    [[nodiscard]] static std::expected<TrustedKeySet, Error> load_file(
        std::string_view path) noexcept;
    // Reads the keys of a directory's key files, each as load_file reads one, in the byte order
    // of the names, so that the set and the first error are the same on every system. A key
    // file is a regular file (symbolic links followed) whose name ends in ".pub" and does not
    // start with '.': hidden files, editors' backups ("a.pub~"), package managers' leftovers
    // ("a.pub.dpkg-old", "a.pub.rpmnew") and every other name are never read, so that renaming a
    // key retires it; entries that are not regular files (subdirectories, FIFOs, sockets) are
    // passed over. A key file that holds no key is refused with InvalidEncoding naming it, since
    // a key directory decides whom the updater trusts; so is a directory without any key file,
    // the message listing what was passed over. Fails as load_file does, path() naming the entry
    // at fault, and with IoError for the directory.
    [[nodiscard]] static std::expected<TrustedKeySet, Error> load_directory(
        std::string_view path) noexcept;

    // Where load finds keys.
    struct Source {
        enum class Kind : std::uint8_t { Text, File, Directory };
        Kind kind;
        // The key text itself, or the path of the file or the directory; read during the call.
        std::string_view value;
        // How the messages name the source ("--key #2"); empty for "key text", "key file PATH"
        // or "key directory PATH".
        std::string_view name = {};
    };
    // One set of the keys of all the sources, read in order as read_text, load_file and
    // load_directory read each. A key id found twice, in one source or two, is DuplicateKeyId,
    // the message naming both places. Fails at the first source that fails, as that loader does.
    [[nodiscard]] static std::expected<TrustedKeySet, Error> load(
        std::span<const Source> sources) noexcept;

    // The trusted key whose key id is `key_id`, or nullptr. The pointer is valid as long as
    // this set is.
    [[nodiscard]] const PublicKey* find(const KeyId& key_id) const noexcept;

    // Starts a streamed verification with the key that has the signature's key id. Fails with
    // UnexpectedKeyId when no key of the set has it, the message naming the signature's key id
    // and the set's; otherwise the result is exactly that of
    // PublicKey::verify_stream with that key (UnsupportedLegacyMode for a legacy signature), and
    // the verifier follows that call's lifetime rule, the set standing for its key.
    [[nodiscard]] std::expected<StreamVerifier, Error> verify_stream(
        const Signature& signature) const noexcept;

    // The keys, in the order of the texts.
    std::span<const PublicKey> keys() const noexcept { return keys_; }

private:
    TrustedKeySet() = default;
    // The set of the keys that `keys` read, or DuplicateKeyId for the first key id found twice
    // (before `failure`, the error that stopped the reading, if one did), else that failure.
    // Throws std::bad_alloc.
    static std::expected<TrustedKeySet, Error> from_collected(key_sets::KeyCollector&& keys,
                                                              std::optional<Error> failure);
    // Orders by_key_id_ for find. When a key id repeats: the position of the earliest key, in
    // the order of keys_, whose id an earlier key has, and the position of that earlier key.
    // O(n log n); allocates nothing when by_key_id_ has the capacity for every key.
    std::optional<std::pair<std::size_t, std::size_t>> index_key_ids();
    std::vector<PublicKey> keys_;
    // The positions in keys_ ordered by key id, for a binary search.
    std::vector<std::size_t> by_key_id_;
};

}  // namespace quillgate
