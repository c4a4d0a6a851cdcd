// The names and sentences of every outcome the library reports: the C++ ErrorKind values and
// the C interface's quillgate_status values, which share their numbers. One table, so that
// Error::name and quillgate_status_name cannot drift apart.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

namespace quillgate {

struct StatusTexts {
    int value;
    std::string_view name;
    std::string_view message;
};

// The kinds of ErrorKind, then the outcomes that only the C interface reports (0 and 32 up).
inline constexpr StatusTexts STATUS_TEXTS[] = {
    {0, "Ok", "Success"},
    {1, "InvalidEncoding", "Invalid encoding in container data"},
    {2, "InvalidSignature", "The signature verification failed"},
    {3, "IoError", "I/O error"},
    {5, "UnexpectedKeyId", "The signature was created with a different key than the one provided"},
    {6, "UnsupportedAlgorithm", "This signature algorithm is not supported by this implementation"},
    {7, "UnsupportedLegacyMode", "StreamVerifier only supports non-legacy mode signatures"},
    {8, "OutOfMemory", "Out of memory"},
    {9, "DuplicateKeyId", "Two trusted keys have the same key id"},
    {10, "FileNameMismatch", "The signed file name is not the expected one"},
    {11, "Rollback", "The signature is older than the release it would replace"},
    {12, "Expired",
     "The signature is older than the maximum age allows, or ahead of the clock, or its signer's expiry passed"},
    {13, "MissingField", "The trusted comment lacks a field that a check needs"},
    {14, "MalformedField", "A field of the trusted comment is malformed"},
    {15, "InvalidPolicy", "A value of the policy is out of its range"},
    {32, "NullArgument", "A required pointer argument is null"},
    {33, "LengthTooLarge", "A length is larger than any object can be"},
    {34, "VerifierFinished", "The verifier has already given its verdict"},
    {35, "InternalError", "Internal error in the quillgate library"},
};

// Whether `value` has an entry. (Compares values only, so that a constant evaluation under a
// sanitizer, which instruments pointer comparisons, can use it.)
constexpr bool has_status_texts(int value) noexcept {
    for (std::size_t i = 0; i < std::size(STATUS_TEXTS); ++i) {
        if (STATUS_TEXTS[i].value == value) return true;
    }
    return false;
}

// The entry of `value`, or nullptr for a number that is no outcome.
constexpr const StatusTexts* status_texts(int value) noexcept {
    for (const StatusTexts& texts : STATUS_TEXTS) {
        if (texts.value == value) return &texts;
    }
    return nullptr;
}

}  // namespace quillgate
