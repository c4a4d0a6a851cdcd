// The handles of the C interface and the helpers its functions share: each function checks its
// arguments, runs the C++ call inside one try block and turns every outcome into a status.
#pragma once

#include "quillgate.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/status_texts.hpp"
#include "quillgate/error.hpp"
#include "quillgate/policy.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "quillgate/trusted_comment.hpp"
#include "quillgate/trusted_key_set.hpp"

// The handles. Each owns what it holds; none refers to memory of the caller or of another
// handle, so they can be freed in any order.
struct quillgate_public_key {
    quillgate::PublicKey key;
};

struct quillgate_signature {
    quillgate::Signature signature;
};

struct quillgate_trusted_key_set {
    quillgate::TrustedKeySet set;
};

// The stream verifier keeps its own copies of the key and signature bytes it needs.
struct quillgate_stream_verifier {
    quillgate::StreamVerifier stream;
    bool finished = false;
};

// What the status does not say: the detailed sentence, and an I/O failure's errno and path.
// A successful verdict: the only holder of an authenticated trusted comment.
struct quillgate_verified {
    quillgate::Verified verified;
};

struct quillgate_policy {
    quillgate::Policy policy;
};

struct quillgate_error {
    quillgate_status status;
    std::string message;
    int os_error = 0;
    std::string path;
};

namespace quillgate::capi {

using quillgate::ErrorKind;

#ifndef QUILLGATE_VERSION_STRING
#error "the build defines QUILLGATE_VERSION_STRING"
#endif

// The statuses that mirror the error kinds have their numbers.
constexpr bool kinds_are_statuses() {
    using enum ErrorKind;
    constexpr std::pair<ErrorKind, quillgate_status> pairs[] = {
        {InvalidEncoding, QUILLGATE_INVALID_ENCODING},
        {InvalidSignature, QUILLGATE_INVALID_SIGNATURE},
        {IoError, QUILLGATE_IO_ERROR},
        {UnexpectedKeyId, QUILLGATE_UNEXPECTED_KEY_ID},
        {UnsupportedAlgorithm, QUILLGATE_UNSUPPORTED_ALGORITHM},
        {UnsupportedLegacyMode, QUILLGATE_UNSUPPORTED_LEGACY_MODE},
        {OutOfMemory, QUILLGATE_OUT_OF_MEMORY},
        {DuplicateKeyId, QUILLGATE_DUPLICATE_KEY_ID},
        {FileNameMismatch, QUILLGATE_FILE_NAME_MISMATCH},
        {Rollback, QUILLGATE_ROLLBACK},
        {Expired, QUILLGATE_EXPIRED},
        {MissingField, QUILLGATE_MISSING_FIELD},
        {MalformedField, QUILLGATE_MALFORMED_FIELD},
        {InvalidPolicy, QUILLGATE_INVALID_POLICY},
    };
    for (const auto& [kind, status] : pairs) {
        if (static_cast<int>(kind) != static_cast<int>(status)) return false;
    }
    return true;
}
static_assert(kinds_are_statuses());

inline quillgate_status status_of(const quillgate::Error& error) noexcept {
    return static_cast<quillgate_status>(error.kind());
}

// Hands a new error to the caller, if the caller asked for one. Running out of memory here
// leaves *out null; the status still tells the failure.
template <typename Fill>
quillgate_status give_error(quillgate_error** out, quillgate_status status, Fill fill) noexcept {
    if (out == nullptr) return status;
    try {
        auto made = std::make_unique<quillgate_error>(quillgate_error{status, {}, 0, {}});
        fill(*made);
        *out = made.release();
    } catch (...) {
        *out = nullptr;
    }
    return status;
}

// A failure of this interface's own: the status says all.
inline quillgate_status fail(quillgate_error** out, quillgate_status status) noexcept {
    return give_error(out, status, [status](quillgate_error& made) {
        made.message = quillgate_status_message(status);
    });
}

inline quillgate_status fail(quillgate_error** out, const quillgate::Error& failure) noexcept {
    return give_error(out, status_of(failure), [&failure](quillgate_error& made) {
        made.message = failure.message();
        made.os_error = failure.os_error();
        made.path = failure.path();
    });
}

inline quillgate_status fail(quillgate_error** out,
                             const quillgate::KeySetError& failure) noexcept {
    return give_error(out, status_of(failure.error()), [&failure](quillgate_error& made) {
        made.message = failure.message();
        made.os_error = failure.error().os_error();
        made.path = failure.error().path();
    });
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
inline quillgate_status check_bytes(const void* data, std::size_t length) noexcept {
    if (length > static_cast<std::size_t>(PTRDIFF_MAX)) return QUILLGATE_LENGTH_TOO_LARGE;
    if (data == nullptr && length != 0) return QUILLGATE_NULL_ARGUMENT;
    return QUILLGATE_OK;
}

inline std::string_view text_view(const char* text, std::size_t length) noexcept {
    return length == 0 ? std::string_view() : std::string_view(text, length);
}

template <typename Handle>
quillgate_status clear_output(Handle** out) noexcept {
    if (out == nullptr) return QUILLGATE_NULL_ARGUMENT;
    *out = nullptr;
    return QUILLGATE_OK;
}

// Hands the started verifier to the caller as a new handle, or reports why it did not start.
inline quillgate_status give_verifier(
    std::expected<quillgate::StreamVerifier, quillgate::Error> started,
    quillgate_stream_verifier** verifier, quillgate_error** error) {
    if (!started) return fail(error, started.error());
    *verifier = new quillgate_stream_verifier{std::move(*started)};
    return QUILLGATE_OK;
}

}  // namespace quillgate::capi
