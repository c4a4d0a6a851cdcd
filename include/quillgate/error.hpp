// Error: the closed set of failures that PublicKey::decode, Signature::decode,
// PublicKey::verify_stream, StreamVerifier::finalize and PublicKey::verify_ed25519 report.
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
//   InvalidSignature       finalize, verify_ed25519: the payload, the signature or the trusted
//                          comment was changed, or the signature is not by this key
//   UnexpectedAlgorithm, IoError
//                          reported by no call of this library; they exist so that callers can
//                          carry their own failures (e.g. reading the payload) in the same type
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

// A small value: compare, copy and store it freely.
class Error {
public:
    // Any kind but ErrorKind::IoError, which carries an error: use Error::io.
    constexpr Error(ErrorKind kind) noexcept : kind_(kind) {}  // NOLINT(google-explicit-constructor)
    static Error io(IoError source) noexcept { return Error(ErrorKind::IoError, source); }

    ErrorKind kind() const noexcept { return kind_; }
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
    // The carried I/O error for IoError; empty for every other kind.
    const std::optional<IoError>& source() const noexcept { return source_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(ErrorKind kind, IoError source) noexcept : kind_(kind), source_(source) {}
    ErrorKind kind_;
    std::optional<IoError> source_;
};

}  // namespace quillgate
