// The C interface over the C++ library. Each function checks its arguments, runs the C++ call
// inside one try block and turns every outcome, an exception included, into a status: nothing
// is thrown across the C boundary, and nothing aborts.
#include "quillgate.h"

#include <cstdint>
#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillgate/error.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "quillgate/trusted_key_set.hpp"

// The handles. Each owns what it holds; none refers to memory of the caller or of another
// handle, so they can be freed in any order.
struct quillgate_public_key {
    quillgate::PublicKey key;
};

struct quillgate_signature {
    quillgate::Signature signature;
};

struct quillgate_key_set {
    quillgate::TrustedKeySet set;
};

// The stream verifier keeps its own copies of the key and signature bytes it needs.
struct quillgate_verifier {
    quillgate::StreamVerifier stream;
    bool finished = false;
};

struct quillgate_error {
    quillgate_status status;
    std::string debug;
    std::string display;
};

namespace {

using quillgate::ErrorKind;

#ifndef QUILLGATE_VERSION_STRING
#error "the build defines QUILLGATE_VERSION_STRING"
#endif

struct StatusTexts {
    quillgate_status status;
    const char* name;
    const char* message;
};

// The library's kinds keep the C++ Error's debug names and display texts.
constexpr StatusTexts STATUS_TEXTS[] = {
    {QUILLGATE_OK, "Ok", "Success"},
    {QUILLGATE_INVALID_ENCODING, "InvalidEncoding", "Invalid encoding in container data"},
    {QUILLGATE_INVALID_SIGNATURE, "InvalidSignature", "The signature verification failed"},
    {QUILLGATE_IO_ERROR, "IoError", "I/O error"},
    {QUILLGATE_UNEXPECTED_ALGORITHM, "UnexpectedAlgorithm", "Unexpected signature algorithm"},
    {QUILLGATE_UNEXPECTED_KEY_ID, "UnexpectedKeyId",
     "The signature was created with a different key than the one provided"},
    {QUILLGATE_UNSUPPORTED_ALGORITHM, "UnsupportedAlgorithm",
     "This signature algorithm is not supported by this implementation"},
    {QUILLGATE_UNSUPPORTED_LEGACY_MODE, "UnsupportedLegacyMode",
     "StreamVerifier only supports non-legacy mode signatures"},
    {QUILLGATE_DUPLICATE_KEY_ID, "DuplicateKeyId", "Two trusted keys have the same key id"},
    {QUILLGATE_NULL_ARGUMENT, "NullArgument", "A required pointer argument is null"},
    {QUILLGATE_LENGTH_TOO_LARGE, "LengthTooLarge", "A length is larger than any object can be"},
    {QUILLGATE_OUT_OF_MEMORY, "OutOfMemory", "Out of memory"},
    {QUILLGATE_VERIFIER_FINISHED, "VerifierFinished", "The verifier has already given its verdict"},
    {QUILLGATE_INTERNAL_ERROR, "InternalError", "Internal error in the quillgate library"},
};

const StatusTexts* texts_of(quillgate_status status) noexcept {
    for (const StatusTexts& texts : STATUS_TEXTS) {
        if (texts.status == status) return &texts;
    }
    return nullptr;
}

quillgate_status status_of(const quillgate::Error& error) noexcept {
    switch (error.kind()) {
        case ErrorKind::InvalidEncoding: return QUILLGATE_INVALID_ENCODING;
        case ErrorKind::InvalidSignature: return QUILLGATE_INVALID_SIGNATURE;
        case ErrorKind::IoError:
            // Memory exhaustion keeps one status, whichever layer noticed it.
            if (error.source() && error.source()->kind() == quillgate::IoErrorKind::OutOfMemory)
                return QUILLGATE_OUT_OF_MEMORY;
            return QUILLGATE_IO_ERROR;
        case ErrorKind::UnexpectedAlgorithm: return QUILLGATE_UNEXPECTED_ALGORITHM;
        case ErrorKind::UnexpectedKeyId: return QUILLGATE_UNEXPECTED_KEY_ID;
        case ErrorKind::UnsupportedAlgorithm: return QUILLGATE_UNSUPPORTED_ALGORITHM;
        case ErrorKind::UnsupportedLegacyMode: return QUILLGATE_UNSUPPORTED_LEGACY_MODE;
    }
    return QUILLGATE_INTERNAL_ERROR;
}

// Hands a new error to the caller, if the caller asked for one. Running out of memory here
// leaves *out null; the status still tells the failure.
void give_error(quillgate_error** out, quillgate_status status, std::string debug,
                std::string display) noexcept {
    if (out == nullptr) return;
    *out = new (std::nothrow) quillgate_error{status, std::move(debug), std::move(display)};
}

quillgate_status fail(quillgate_error** out, quillgate_status status) noexcept {
    if (out != nullptr) {
        try {
            give_error(out, status, quillgate_status_name(status), quillgate_status_message(status));
        } catch (...) {
            *out = nullptr;
        }
    }
    return status;
}

// A failure of the C++ API: an Error, or a KeySetError.
quillgate_status status_of(const quillgate::KeySetError& refused) noexcept {
    return refused.key_error() ? status_of(*refused.key_error()) : QUILLGATE_DUPLICATE_KEY_ID;
}

// Rendering the texts may run out of memory; the caller then gets the failure's own status
// without an error, rather than a status that hides the failure.
template <typename Failure>
quillgate_status fail(quillgate_error** out, const Failure& failure) noexcept {
    const quillgate_status status = status_of(failure);
    if (out != nullptr) {
        try {
            give_error(out, status, failure.debug(), failure.display());
        } catch (...) {
            *out = nullptr;
        }
    }
    return status;
}

// Runs `body`, which returns a status and reports its own failures; an exception becomes
// QUILLGATE_OUT_OF_MEMORY or QUILLGATE_INTERNAL_ERROR.
template <typename Body>
quillgate_status guarded(quillgate_error** error, Body&& body) noexcept {
    if (error != nullptr) *error = nullptr;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(error, QUILLGATE_OUT_OF_MEMORY);
    } catch (...) {
        return fail(error, QUILLGATE_INTERNAL_ERROR);
    }
}

// A pointer and a length that describe bytes: a null pointer only with the length 0, and no
// length beyond what one object can span.
quillgate_status check_bytes(const void* data, std::size_t length) noexcept {
    if (length > static_cast<std::size_t>(PTRDIFF_MAX)) return QUILLGATE_LENGTH_TOO_LARGE;
    if (data == nullptr && length != 0) return QUILLGATE_NULL_ARGUMENT;
    return QUILLGATE_OK;
}

std::string_view text_view(const char* text, std::size_t length) noexcept {
    return length == 0 ? std::string_view() : std::string_view(text, length);
}

template <typename Handle>
quillgate_status clear_output(Handle** out) noexcept {
    if (out == nullptr) return QUILLGATE_NULL_ARGUMENT;
    *out = nullptr;
    return QUILLGATE_OK;
}

// Hands the started verifier to the caller as a new handle, or reports why it did not start.
quillgate_status give_verifier(std::expected<quillgate::StreamVerifier, quillgate::Error> started,
                               quillgate_verifier** verifier, quillgate_error** error) {
    if (!started) return fail(error, started.error());
    *verifier = new quillgate_verifier{std::move(*started)};
    return QUILLGATE_OK;
}

}  // namespace

extern "C" {

const char* quillgate_version(void) { return QUILLGATE_VERSION_STRING; }

const char* quillgate_status_name(quillgate_status status) {
    const StatusTexts* texts = texts_of(status);
    return texts != nullptr ? texts->name : "Unknown";
}

const char* quillgate_status_message(quillgate_status status) {
    const StatusTexts* texts = texts_of(status);
    return texts != nullptr ? texts->message : "Unknown status";
}

quillgate_status quillgate_error_status(const quillgate_error* error) {
    return error != nullptr ? error->status : QUILLGATE_NULL_ARGUMENT;
}

const char* quillgate_error_debug(const quillgate_error* error) {
    return error != nullptr ? error->debug.c_str() : "";
}

const char* quillgate_error_display(const quillgate_error* error) {
    return error != nullptr ? error->display.c_str() : "";
}

void quillgate_error_free(quillgate_error* error) { delete error; }

quillgate_status quillgate_public_key_decode(const char* text, size_t length,
                                             quillgate_public_key** key, quillgate_error** error) {
    return guarded(error, [&] {
        if (const auto s = clear_output(key); s != QUILLGATE_OK) return fail(error, s);
        if (const auto s = check_bytes(text, length); s != QUILLGATE_OK) return fail(error, s);
        auto decoded = quillgate::PublicKey::decode(text_view(text, length));
        if (!decoded) return fail(error, decoded.error());
        *key = new quillgate_public_key{std::move(*decoded)};
        return QUILLGATE_OK;
    });
}

void quillgate_public_key_free(quillgate_public_key* key) { delete key; }

quillgate_status quillgate_signature_decode(const char* text, size_t length,
                                            quillgate_signature** signature,
                                            quillgate_error** error) {
    return guarded(error, [&] {
        if (const auto s = clear_output(signature); s != QUILLGATE_OK) return fail(error, s);
        if (const auto s = check_bytes(text, length); s != QUILLGATE_OK) return fail(error, s);
        auto decoded = quillgate::Signature::decode(text_view(text, length));
        if (!decoded) return fail(error, decoded.error());
        *signature = new quillgate_signature{std::move(*decoded)};
        return QUILLGATE_OK;
    });
}

void quillgate_signature_free(quillgate_signature* signature) { delete signature; }

quillgate_status quillgate_signature_trusted_comment(const quillgate_signature* signature,
                                                     const char** text, size_t* length) {
    return guarded(nullptr, [&] {
        if (text != nullptr) *text = nullptr;
        if (length != nullptr) *length = 0;
        if (signature == nullptr || text == nullptr || length == nullptr)
            return QUILLGATE_NULL_ARGUMENT;
        // A view into the signature's own string, which is never null, even for an empty comment.
        const std::string_view comment = signature->signature.comment_text();
        *text = comment.data();
        *length = comment.size();
        return QUILLGATE_OK;
    });
}

quillgate_status quillgate_key_set_decode(const char* const* texts, const size_t* lengths,
                                          size_t count, size_t* failed_index,
                                          quillgate_key_set** set, quillgate_error** error) {
    return guarded(error, [&] {
        if (const auto s = clear_output(set); s != QUILLGATE_OK) return fail(error, s);
        if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(const char*))
            return fail(error, QUILLGATE_LENGTH_TOO_LARGE);
        if (count != 0 && (texts == nullptr || lengths == nullptr))
            return fail(error, QUILLGATE_NULL_ARGUMENT);
        std::vector<std::string_view> views;
        views.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (const auto s = check_bytes(texts[i], lengths[i]); s != QUILLGATE_OK) {
                if (failed_index != nullptr) *failed_index = i;
                return fail(error, s);
            }
            views.push_back(text_view(texts[i], lengths[i]));
        }
        auto decoded = quillgate::TrustedKeySet::decode(views);
        if (!decoded) {
            if (failed_index != nullptr) *failed_index = decoded.error().index();
            return fail(error, decoded.error());
        }
        *set = new quillgate_key_set{std::move(*decoded)};
        return QUILLGATE_OK;
    });
}

void quillgate_key_set_free(quillgate_key_set* set) { delete set; }

quillgate_status quillgate_public_key_verify_stream(const quillgate_public_key* key,
                                                    const quillgate_signature* signature,
                                                    quillgate_verifier** verifier,
                                                    quillgate_error** error) {
    return guarded(error, [&] {
        if (const auto s = clear_output(verifier); s != QUILLGATE_OK) return fail(error, s);
        if (key == nullptr || signature == nullptr) return fail(error, QUILLGATE_NULL_ARGUMENT);
        return give_verifier(key->key.verify_stream(signature->signature), verifier, error);
    });
}

quillgate_status quillgate_key_set_verify_stream(const quillgate_key_set* set,
                                                 const quillgate_signature* signature,
                                                 quillgate_verifier** verifier,
                                                 quillgate_error** error) {
    return guarded(error, [&] {
        if (const auto s = clear_output(verifier); s != QUILLGATE_OK) return fail(error, s);
        if (set == nullptr || signature == nullptr) return fail(error, QUILLGATE_NULL_ARGUMENT);
        return give_verifier(set->set.verify_stream(signature->signature), verifier, error);
    });
}

quillgate_status quillgate_verifier_update(quillgate_verifier* verifier, const void* chunk,
                                           size_t length) {
    if (verifier == nullptr) return QUILLGATE_NULL_ARGUMENT;
    if (const auto s = check_bytes(chunk, length); s != QUILLGATE_OK) return s;
    if (verifier->finished) return QUILLGATE_VERIFIER_FINISHED;
    if (length != 0) {
        verifier->stream.update(std::span(static_cast<const std::uint8_t*>(chunk), length));
    }
    return QUILLGATE_OK;
}

quillgate_status quillgate_verifier_finalize(quillgate_verifier* verifier, quillgate_error** error) {
    return guarded(error, [&] {
        if (verifier == nullptr) return fail(error, QUILLGATE_NULL_ARGUMENT);
        if (verifier->finished) return fail(error, QUILLGATE_VERIFIER_FINISHED);
        verifier->finished = true;
        const auto verdict = verifier->stream.finalize();
        if (!verdict) return fail(error, verdict.error());
        return QUILLGATE_OK;
    });
}

void quillgate_verifier_free(quillgate_verifier* verifier) { delete verifier; }

}  // extern "C"
