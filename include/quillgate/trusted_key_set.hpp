// TrustedKeySet: the keys an updater trusts at once, so that the signing key can be rotated
// without stranding installed copies.
//
// An updater that embeds one key refuses every release signed with any other key, so a new
// signing key could never reach it. A rotation therefore takes two releases: the first, still
// signed with the old key, ships a set of both keys; once it is widely installed, releases are
// signed with the new key; a later release drops the old key from the set.
//
//     std::array<std::string_view, 2> texts{old_key_text, new_key_text};
//     const auto keys = quillgate::TrustedKeySet::decode(texts);  // KeySetError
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

// Why TrustedKeySet::decode refused its texts: which text, and what is wrong with it.
class KeySetError {
public:
    // The key text at `index` did not decode; `error` is PublicKey::decode's failure
    // (InvalidEncoding, UnsupportedAlgorithm), or, when memory ran out while the set was built,
    // an IoError of kind OutOfMemory.
    static KeySetError key_text(std::size_t index, Error error) {
        return KeySetError(index, std::move(error));
    }
    // The key text at `index` has the key id of an earlier text. Two keys with one id would
    // make the choice of key ambiguous, so the set refuses them however it was meant.
    static KeySetError duplicate_key_id(std::size_t index) noexcept {
        return KeySetError(index, std::nullopt);
    }

    // The position of the refused text in the span given to decode.
    std::size_t index() const noexcept { return index_; }
    bool is_duplicate_key_id() const noexcept { return !key_error_; }
    // The decoding failure of the text; empty for a duplicate key id.
    const std::optional<Error>& key_error() const noexcept { return key_error_; }

    // "DuplicateKeyId", or the key error's debug form ("InvalidEncoding", ...).
    std::string debug() const;
    // "key text 2: " followed by "the key id of an earlier key text again" or by the key
    // error's display text.
    std::string display() const;

    friend bool operator==(const KeySetError&, const KeySetError&) = default;

private:
    KeySetError(std::size_t index, std::optional<Error> key_error)
        : index_(index), key_error_(std::move(key_error)) {}
    std::size_t index_;
    std::optional<Error> key_error_;
};

// An immutable value that owns copies of its keys: copy it, keep it for the program's life, and
// use it from several threads at once, like PublicKey.
class TrustedKeySet {
public:
    // Decodes every text with PublicKey::decode, in order. Fails at the first text that does
    // not decode, or whose key id equals that of an earlier text. An empty span gives the empty
    // set, which trusts no key: every verification fails with UnexpectedKeyId.
    static std::expected<TrustedKeySet, KeySetError> decode(std::span<const std::string_view> key_texts);

    // The trusted key whose key id is `key_id`, or nullptr. The pointer is valid as long as
    // this set is.
    const PublicKey* find(const KeyId& key_id) const noexcept;

    // Starts a streamed verification with the key that has the signature's key id. Fails with
    // UnexpectedKeyId when no key of the set has it; otherwise the result is exactly that of
    // PublicKey::verify_stream with that key (UnsupportedLegacyMode for a legacy signature), and
    // the verifier follows that call's lifetime rule, the set standing for its key.
    std::expected<StreamVerifier, Error> verify_stream(const Signature& signature) const;

    // The keys, in the order of the texts.
    std::span<const PublicKey> keys() const noexcept { return keys_; }

private:
    TrustedKeySet() = default;
    std::vector<PublicKey> keys_;
};

}  // namespace quillgate
