// The C interface of include/quillgate_sign.h over the C++ API: handles wrap the C++ values,
// statuses are the C++ kinds, texts are copied into malloc'd memory that quillgate_sign_text_free
// wipes.
#include "quillgate_sign.h"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>

#include "quillgate/sign.hpp"

struct quillgate_secret_key {
    quillgate::SecretKey key;
};
// The handle outlives the C++ signer inside it: finalizing empties the optional but not the
// handle, so later calls can answer SIGNER_FINISHED, and the caller still has to free it.
struct quillgate_signer {
    std::optional<quillgate::Signer> signer;  // empty once finalized
};

namespace {

// The cast keeps the number, so each error kind must have the same value as its status in the C
// header. A new kind needs a status there and a case in is_status.
quillgate_sign_status status_of(const quillgate::SignError& error) noexcept {
    return static_cast<quillgate_sign_status>(error.kind());
}

// NULL becomes the empty view whatever the length, so the entry points call valid first; otherwise
// NULL with a length would pass as empty text.
std::string_view view(const char* text, std::size_t length) noexcept {
    return text == nullptr ? std::string_view() : std::string_view(text, length);
}

// A text handed out is preceded by its length, so that quillgate_sign_text_free wipes exactly
// what was handed out, whatever the caller believes its length to be.
constexpr std::size_t TEXT_HEADER = sizeof(std::size_t);

// Copies the text into one block: length, bytes, NUL. With an 8-byte size_t, "abc" takes 8 + 3 + 1
// = 12 bytes and the caller gets the address of byte 8. That is not the address malloc returned,
// so it must go back through quillgate_sign_text_free and never to free. Both outputs are written
// only on success.
quillgate_sign_status hand_out(std::string_view text, char** out,
                               std::size_t* out_length) noexcept {
    // Without this check the sum below could wrap around and allocate a block smaller than the
    // text copied into it.
    if (text.size() > SIZE_MAX - TEXT_HEADER - 1) return QUILLGATE_SIGN_OUT_OF_MEMORY;
    char* block = static_cast<char*>(std::malloc(TEXT_HEADER + text.size() + 1));
    if (block == nullptr) return QUILLGATE_SIGN_OUT_OF_MEMORY;
    const std::size_t length = text.size();
    std::memcpy(block, &length, TEXT_HEADER);
    char* copy = block + TEXT_HEADER;
    std::memcpy(copy, text.data(), text.size());
    // The NUL lets C callers use the text as a string; it is not counted in the length they
    // receive.
    copy[text.size()] = '\0';
    *out = copy;
    *out_length = text.size();
    return QUILLGATE_SIGN_OK;
}

// Whether `status` is one of quillgate_sign_status's values.
bool is_status(quillgate_sign_status status) noexcept {
    // With no default, a compiler that warns about unhandled enumerators points here when a status
    // is added. A number outside the list, which a C caller can pass, falls out of the switch to
    // false.
    switch (status) {
        case QUILLGATE_SIGN_OK:
        case QUILLGATE_SIGN_INVALID_ENCODING:
        case QUILLGATE_SIGN_UNSUPPORTED_ALGORITHM:
        case QUILLGATE_SIGN_OUT_OF_MEMORY:
        case QUILLGATE_SIGN_WRONG_PASSPHRASE:
        case QUILLGATE_SIGN_INVALID_COMMENT:
        case QUILLGATE_SIGN_LIBRARY_UNAVAILABLE:
        case QUILLGATE_SIGN_NULL_ARGUMENT:
        case QUILLGATE_SIGN_SIGNER_FINISHED: return true;
    }
    return false;
}

// Passes on either the error's status, leaving the outputs untouched, or a copy of the text. The
// result is only borrowed: a temporary given as the argument lives until the call returns, by
// which time the copy is made.
template <typename T>
quillgate_sign_status hand_out(const std::expected<T, quillgate::SignError>& result, char** out,
                               std::size_t* out_length) noexcept {
    if (!result) return status_of(result.error());
    // SecretText is read through text(); any other T has to convert to std::string_view.
    if constexpr (std::is_same_v<T, quillgate::SecretText>) {
        return hand_out(result->text(), out, out_length);
    } else {
        return hand_out(std::string_view(*result), out, out_length);
    }
}

// Moves the key into a heap handle that the caller then owns and releases with
// quillgate_secret_key_free. On any failure *out keeps its old value.
quillgate_sign_status wrap(std::expected<quillgate::SecretKey, quillgate::SignError>&& key,
                           quillgate_secret_key** out) noexcept {
    if (!key) return status_of(key.error());
    // The nothrow form turns a failed allocation into a status instead of an exception, which must
    // not reach C. In that case the initializer is not run, so the key stays in the expected and
    // is destroyed with it.
    auto* handle = new (std::nothrow) quillgate_secret_key{std::move(*key)};
    if (handle == nullptr) return QUILLGATE_SIGN_OUT_OF_MEMORY;
    *out = handle;
    return QUILLGATE_SIGN_OK;
}

// (NULL, 0) is the empty text; NULL with a length is a misuse.
bool valid(const void* data, std::size_t length) noexcept { return data != nullptr || length == 0; }

// The texts made from a key and a comment alone (its unencrypted file, its public key text).
template <typename Make>
quillgate_sign_status hand_out_key_text(const quillgate_secret_key* key, const char* comment,
                                        std::size_t comment_length, char** text,
                                        std::size_t* text_length, Make make) noexcept {
    // This has to come before key->key is touched below.
    if (key == nullptr || !valid(comment, comment_length) || text == nullptr ||
        text_length == nullptr) {
        return QUILLGATE_SIGN_NULL_ARGUMENT;
    }
    // make is a pointer to a member function of SecretKey, which std::invoke calls on the wrapped
    // key.
    return hand_out(std::invoke(make, key->key, view(comment, comment_length)), text, text_length);
}

}  // namespace

extern "C" {

// Returns a static string that the caller must not free. Three statuses are answered here; the
// others are cast back to their C++ kind, the reverse of status_of, and SignError supplies the
// name.
const char* quillgate_sign_status_name(quillgate_sign_status status) {
    // Filters out unknown numbers first, so the cast below sees only listed values.
    if (!is_status(status)) return "Unknown";
    switch (status) {
        case QUILLGATE_SIGN_OK: return "Ok";
        case QUILLGATE_SIGN_NULL_ARGUMENT: return "NullArgument";
        case QUILLGATE_SIGN_SIGNER_FINISHED: return "SignerFinished";
        default: break;
    }
    const auto name = quillgate::SignError(static_cast<quillgate::SignErrorKind>(status)).name();
    return name.data();  // the table's names are literals, so NUL-terminated
}

// Works like quillgate_sign_status_name. Here too data() drops the length, so SignError's messages
// must stay NUL-terminated and static.
const char* quillgate_sign_status_message(quillgate_sign_status status) {
    if (!is_status(status)) return "Unknown status";
    switch (status) {
        case QUILLGATE_SIGN_OK: return "success";
        case QUILLGATE_SIGN_NULL_ARGUMENT: return "a required pointer argument is NULL";
        case QUILLGATE_SIGN_SIGNER_FINISHED: return "the signer has given its signature already";
        default: break;
    }
    return quillgate::SignError(static_cast<quillgate::SignErrorKind>(status)).message().data();
}

quillgate_sign_status quillgate_secret_key_generate(quillgate_secret_key** key) {
    if (key == nullptr) return QUILLGATE_SIGN_NULL_ARGUMENT;
    return wrap(quillgate::SecretKey::generate(), key);
}

quillgate_sign_status quillgate_secret_key_is_encrypted(const char* text, size_t text_length,
                                                        int* encrypted) {
    if (!valid(text, text_length) || encrypted == nullptr) return QUILLGATE_SIGN_NULL_ARGUMENT;
    const auto result = quillgate::SecretKey::is_encrypted(view(text, text_length));
    // On an error *encrypted is not written, so the caller must check the status before reading
    // it.
    if (!result) return status_of(result.error());
    *encrypted = *result ? 1 : 0;
    return QUILLGATE_SIGN_OK;
}

quillgate_sign_status quillgate_secret_key_decode(const char* text, size_t text_length,
                                                  const char* passphrase, size_t passphrase_length,
                                                  quillgate_secret_key** key) {
    // A passphrase given as (NULL, 0) passes and reaches decode as an empty view, the same as an
    // empty string.
    if (!valid(text, text_length) || !valid(passphrase, passphrase_length) || key == nullptr) {
        return QUILLGATE_SIGN_NULL_ARGUMENT;
    }
    return wrap(
        quillgate::SecretKey::decode(view(text, text_length), view(passphrase, passphrase_length)),
        key);
}

quillgate_sign_status quillgate_secret_key_encode(const quillgate_secret_key* key,
                                                  const char* passphrase, size_t passphrase_length,
                                                  const char* comment, size_t comment_length,
                                                  char** text, size_t* text_length) {
    if (key == nullptr || !valid(passphrase, passphrase_length) ||
        !valid(comment, comment_length) || text == nullptr || text_length == nullptr) {
        return QUILLGATE_SIGN_NULL_ARGUMENT;
    }
    return hand_out(
        key->key.encode(view(passphrase, passphrase_length), view(comment, comment_length)), text,
        text_length);
}

quillgate_sign_status quillgate_secret_key_encode_unencrypted(const quillgate_secret_key* key,
                                                              const char* comment,
                                                              size_t comment_length, char** text,
                                                              size_t* text_length) {
    // The member function is all that differs from quillgate_secret_key_public_key_text; checks
    // and copying are shared.
    return hand_out_key_text(key, comment, comment_length, text, text_length,
                             &quillgate::SecretKey::encode_unencrypted);
}

quillgate_sign_status quillgate_secret_key_public_key_text(const quillgate_secret_key* key,
                                                           const char* comment,
                                                           size_t comment_length, char** text,
                                                           size_t* text_length) {
    return hand_out_key_text(key, comment, comment_length, text, text_length,
                             &quillgate::SecretKey::public_key_text);
}

// There is no status to return, so a NULL argument leaves the buffer as it was. The 8 in the
// parameter is not enforced by C: the caller must provide that many writable bytes.
void quillgate_secret_key_key_id(const quillgate_secret_key* key, uint8_t key_id[8]) {
    if (key != nullptr && key_id != nullptr) std::memcpy(key_id, key->key.key_id().data(), 8);
}

// As with the key id, NULL is ignored silently and the caller must provide all 32 bytes.
void quillgate_secret_key_public_key(const quillgate_secret_key* key, uint8_t public_key[32]) {
    if (key != nullptr && public_key != nullptr)
        std::memcpy(public_key, key->key.public_key().data(), 32);
}

// Deleting NULL does nothing. Texts handed out earlier are separate copies and have to be freed on
// their own.
void quillgate_secret_key_free(quillgate_secret_key* key) { delete key; }

// Each call starts a separate signer, so one key can have several streams. The new handle belongs
// to the caller, who releases it with quillgate_signer_free.
quillgate_sign_status quillgate_signer_new(const quillgate_secret_key* key,
                                           quillgate_signer** signer) {
    if (key == nullptr || signer == nullptr) return QUILLGATE_SIGN_NULL_ARGUMENT;
    auto made = key->key.sign_stream();
    if (!made) return status_of(made.error());
    auto* handle = new (std::nothrow) quillgate_signer{std::move(*made)};
    if (handle == nullptr) return QUILLGATE_SIGN_OUT_OF_MEMORY;
    *signer = handle;
    return QUILLGATE_SIGN_OK;
}

quillgate_sign_status quillgate_signer_update(quillgate_signer* signer, const void* chunk,
                                              size_t chunk_length) {
    if (signer == nullptr || !valid(chunk, chunk_length)) return QUILLGATE_SIGN_NULL_ARGUMENT;
    // Dereferencing an empty optional is undefined, so this check must precede the update.
    if (!signer->signer) return QUILLGATE_SIGN_SIGNER_FINISHED;
    // A chunk of (NULL, 0) arrives here as an empty span.
    signer->signer->update({static_cast<const std::uint8_t*>(chunk), chunk_length});
    return QUILLGATE_SIGN_OK;
}

// Ends the stream and hands out the signature text. A refused comment keeps the handle usable;
// every other outcome past the checks finishes it.
quillgate_sign_status quillgate_signer_finalize(quillgate_signer* signer,
                                                const char* trusted_comment,
                                                size_t trusted_comment_length,
                                                char** signature_text, size_t* text_length) {
    if (signer == nullptr || !valid(trusted_comment, trusted_comment_length) ||
        signature_text == nullptr || text_length == nullptr) {
        return QUILLGATE_SIGN_NULL_ARGUMENT;
    }
    if (!signer->signer) return QUILLGATE_SIGN_SIGNER_FINISHED;
    // std::move here is only a cast that selects the call on an expiring signer; the optional
    // itself still holds a value afterwards, which the retry below depends on.
    auto text = std::move(*signer->signer).finalize(view(trusted_comment, trusted_comment_length));
    // A refused comment leaves the signer as it was: the caller may retry with a valid one.
    if (!text && text.error().kind() == quillgate::SignErrorKind::InvalidComment) {
        return status_of(text.error());
    }
    // Emptied before the copy is made, so the handle is finished even if hand_out then returns
    // OUT_OF_MEMORY.
    signer->signer.reset();
    return hand_out(std::move(text), signature_text, text_length);
}

// Also valid for a signer that was never finalized; its stream is then dropped without a
// signature.
void quillgate_signer_free(quillgate_signer* signer) { delete signer; }

quillgate_sign_status quillgate_sign_encoded_text(const char* text, size_t text_length,
                                                  char** encoded, size_t* encoded_length) {
    if (!valid(text, text_length) || encoded == nullptr || encoded_length == nullptr) {
        return QUILLGATE_SIGN_NULL_ARGUMENT;
    }
    return hand_out(quillgate::encoded_text(view(text, text_length)), encoded, encoded_length);
}

// Accepts only NULL or a pointer from hand_out: the length is read from the bytes just before the
// text, so any other pointer would yield a meaningless length and block address.
void quillgate_sign_text_free(char* text) {
    if (text == nullptr) return;
    char* block = text - TEXT_HEADER;
    std::size_t length = 0;
    // The length must be read before the wipe, which clears the header as well.
    std::memcpy(&length, block, TEXT_HEADER);
    // Covers header, text and NUL, 12 bytes for "abc" with an 8-byte size_t. A plain memset just
    // before free could be optimized away; sodium_memzero is made not to be.
    sodium_memzero(block, TEXT_HEADER + length + 1);
    std::free(block);
}

}  // extern "C"
