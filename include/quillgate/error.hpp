// The closed set of failures that the container and the stream verifier report.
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

class Error {
public:
    // Any kind but ErrorKind::IoError, which carries an error: use Error::io.
    constexpr Error(ErrorKind kind) noexcept : kind_(kind) {}  // NOLINT(google-explicit-constructor)
    static Error io(IoError source) noexcept { return Error(ErrorKind::IoError, source); }

    ErrorKind kind() const noexcept { return kind_; }
    std::string debug() const;    // "InvalidEncoding", or "IoError(" + the carried debug form + ")"
    std::string display() const;  // "Invalid encoding in container data", ...
    // The carried I/O error for IoError; empty for every other kind.
    const std::optional<IoError>& source() const noexcept { return source_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    Error(ErrorKind kind, IoError source) noexcept : kind_(kind), source_(source) {}
    ErrorKind kind_;
    std::optional<IoError> source_;
};

}  // namespace quillgate
