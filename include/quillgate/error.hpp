// Error: the closed set of failures that PublicKey::decode, Signature::decode,
// PublicKey::verify_stream and StreamVerifier::finalize report.
//
// Which call reports which kind:
//   InvalidEncoding        decode: a missing line, a Base64 line that is not strict canonical
//                          Base64, a field of the wrong length, a trusted comment line without
//                          its "trusted comment: " prefix
//   UnsupportedAlgorithm   decode: the algorithm bytes are neither "Ed" nor "ED" (the text is
//                          otherwise well-formed)
//   UnexpectedKeyId        verify_stream: the signature was made with another key
//   UnsupportedLegacyMode  verify_stream: the signature is a legacy one ("Ed", over the whole
//                          payload); only signatures over the BLAKE2b-512 digest are accepted
//   InvalidSignature       finalize: the payload, the signature or the trusted comment was
//                          changed, or the signature is not by this key
//   IoError                decode, verify_stream: memory ran out; the carried error is
//                          IoError::from_kind(IoErrorKind::OutOfMemory). Callers may also carry
//                          their own failures (e.g. reading the payload) in this kind.
//   UnexpectedAlgorithm    reported by no call of this library; it exists so that callers can
//                          carry their own failures in the same type
//
// Any failure means: do not trust the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "quillgate/io_error.hpp"

namespace quillgate {

enum class ErrorKind : std::uint8_t {
    InvalidEncoding,
    InvalidSignature,
    IoError,
    UnexpectedAlgorithm,
    UnexpectedKeyId,
    UnsupportedAlgorithm,
    UnsupportedLegacyMode,
};

namespace detail {
// Not constexpr, so that a constant evaluation that reaches it fails to compile: its name is the
// diagnostic that the compiler shows.
inline void error_kind_io_error_needs_its_source_use_error_io() noexcept {}
}  // namespace detail

// A small value that owns everything it shows: compare, copy and store it freely; making,
// copying and comparing one allocates nothing and cannot fail.
class Error {
public:
    // An error of a kind that carries nothing, e.g. Error(ErrorKind::InvalidSignature). The kind
    // must be a constant, and ErrorKind::IoError, which carries the I/O error that caused it,
    // does not compile here: use Error::io.
    consteval explicit Error(ErrorKind kind) noexcept : kind_(kind) {
        if (kind == ErrorKind::IoError) detail::error_kind_io_error_needs_its_source_use_error_io();
    }
    // An error of kind IoError, carrying a copy of `source`.
    static Error io(const IoError& source) noexcept { return Error(source); }

    ErrorKind kind() const noexcept { return kind_; }
    // The two texts build a new string and so allocate: when memory runs out they throw
    // std::bad_alloc, as any function that returns a std::string does. Nothing else in this
    // library throws.
    //
    // The kind's name: "InvalidEncoding", ...; for IoError, "IoError(" + the carried error's
    // debug form + ")". The tool prints this form after "Error: ".
    std::string debug() const;
    // A sentence without a final full stop or line end:
    //   InvalidEncoding        "Invalid encoding in container data"
    //   InvalidSignature       "The signature verification failed"
    //   IoError                "I/O error: " + the carried error's display form
    //   UnexpectedAlgorithm    "Unexpected signature algorithm"
    //   UnexpectedKeyId        "The signature was created with a different key than the one provided"
    //   UnsupportedAlgorithm   "This signature algorithm is not supported by this implementation"
    //   UnsupportedLegacyMode  "StreamVerifier only supports non-legacy mode signatures"
    std::string display() const;
    // The carried I/O error for IoError; empty for every other kind. Valid while this error
    // lives; copy the IoError to keep it longer.
    const std::optional<IoError>& source() const noexcept { return source_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    explicit Error(const IoError& source) noexcept : kind_(ErrorKind::IoError), source_(source) {}
    ErrorKind kind_;
    std::optional<IoError> source_;
};

}  // namespace quillgate
