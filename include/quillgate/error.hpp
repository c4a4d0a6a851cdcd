// Error: why a call of this library refused, as a value.
//
// Which call reports which kind:
//   InvalidEncoding        decode: a text that is not UTF-8 (anywhere in it), a missing line, a
//                          Base64 line that is not strict canonical Base64, a field of the
//                          wrong length, a trusted comment line without its "trusted comment: "
//                          prefix
//   InvalidSignature       finalize: the payload, the signature or the trusted comment was
//                          changed, or the signature is not by this key
//   IoError                a key file or directory could not be read: os_error() and path() say
//                          which and why
//   UnexpectedKeyId        verify_stream: the signature was made with another key (for a key
//                          set: with a key that is not in the set)
//   UnsupportedAlgorithm   decode: the algorithm bytes are neither "Ed" nor "ED" (the text is
//                          otherwise well-formed)
//   UnsupportedLegacyMode  verify_stream: the signature is a legacy one ("Ed", over the whole
//                          payload); only signatures over the BLAKE2b-512 digest are accepted
//   OutOfMemory            any call that allocates: memory ran out, nothing was made
//   DuplicateKeyId         TrustedKeySet: two keys have the same key id
//   FileNameMismatch       policy: the trusted comment's "file:" is not the expected name
//   Rollback               policy: the trusted comment's "timestamp:" is older than the minimum
//   Expired                policy: the trusted comment's "timestamp:" is older than the
//                          maximum age allows, or further ahead of the clock than the allowed
//                          clock skew (the clock cannot be trusted for the age then), or its
//                          "expires:" is at or before now (the signer's expiry passed)
//   MissingField           policy: a check needs a field that the trusted comment lacks
//   MalformedField         policy: the field is there but unusable
//   InvalidPolicy          policy: a value of the Policy itself is out of its range (see
//                          Policy::validate); the message names the field
//
// Any failure means: do not trust the payload. The kinds' numbers are those of the C interface's
// quillgate_status (quillgate.h) for the same failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillgate {

enum class ErrorKind : std::uint8_t {
    InvalidEncoding = 1,
    InvalidSignature = 2,
    IoError = 3,
    UnexpectedKeyId = 5,
    UnsupportedAlgorithm = 6,
    UnsupportedLegacyMode = 7,
    OutOfMemory = 8,
    DuplicateKeyId = 9,
    FileNameMismatch = 10,
    Rollback = 11,
    Expired = 12,
    MissingField = 13,
    MalformedField = 14,
    InvalidPolicy = 15,
};

// A value that owns what it shows. Copying, moving and comparing one allocate nothing and cannot
// fail: the texts an error carries are shared, immutable, between its copies.
class Error {
public:
    // An error of `kind` that carries nothing more: its message is the kind's own sentence.
    explicit Error(ErrorKind kind) noexcept : kind_(kind) {}

    // An error of `kind` whose message is `message`, a sentence that says what was expected and
    // what was found ("expected file name \"a.bin\", found \"b.bin\""), and, for a failure of
    // one file (a malformed key file, a duplicate key in a key directory), that file's `path`.
    // The texts are copied; when no memory is left for them, the result is
    // Error(ErrorKind::OutOfMemory).
    static Error with_message(ErrorKind kind, std::string_view message,
                              std::string_view path = {}) noexcept;
    // An error of kind IoError: reading `path` failed with the errno value `os_error`. Its
    // message is `what` (if not empty) and the path, then the C library's text for the errno
    // value: "key file /etc/k/x.pub: No such file or directory". Copies both texts; when no
    // memory is left for them, the result is Error(ErrorKind::OutOfMemory).
    static Error io(int os_error, std::string_view path, std::string_view what = {}) noexcept;

    ErrorKind kind() const noexcept { return kind_; }
    // The kind's name: "InvalidSignature", "OutOfMemory", ... A static text.
    std::string_view name() const noexcept;
    // A sentence for a person, without a final full stop or line end: the message given to
    // with_message or made by io, else the kind's sentence ("The signature verification
    // failed"). Builds a new string, and so throws std::bad_alloc when memory runs out, as any
    // function that returns a std::string does.
    std::string message() const;
    // The errno value of an IoError made by io; 0 for every other error.
    int os_error() const noexcept { return os_error_; }
    // The path of the file at fault, given to io or with_message; empty for every other error.
    // Valid while this error or a copy of it lives.
    const std::string& path() const noexcept;

    friend bool operator==(const Error& a, const Error& b) noexcept;

private:
    struct Detail;
    ErrorKind kind_;
    int os_error_ = 0;
    std::shared_ptr<const Detail> detail_;
};

}  // namespace quillgate
