// The key and signature texts as people hand them over: each in either of its two forms, the
// plain text (its first line starts with "untrusted comment:", which is never Base64, so the
// forms cannot be confused) or the Base64 of that whole text on one line. The keys are read by
// the library's key reader; what is neither form is refused with a message that names the input
// and, for a known mistake, the fix: a file name given as --key, a key line or signature line
// without the rest of its text, Base64 wrapped over several lines, a text encoded twice, a key
// where a signature belongs and the reverse.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/trusted_key_set.hpp"
#include "verify/failure.hpp"

namespace quillgate::verify {

enum class SourceKind {
    SignatureFile,
};

// Where a text came from: its kind and how messages name it ("--key-file keys/a.pub").
struct Source {
    SourceKind kind;
    std::string name;
};

// One set of the keys of the --key texts, the --key-file files and the --key-dir directory, read
// as the library reads them. A refusal names the option and the place at fault.
std::expected<TrustedKeySet, Failure> trusted_key_set(const std::vector<std::string>& key_texts,
                                                      const std::vector<std::string>& key_files,
                                                      const std::optional<std::string>& key_dir);

// The signature in `content`, which holds one signature text in either form, with white space
// around it allowed.
std::expected<Signature, Failure> signature_in(std::string_view content, const Source& source);

// Whether the first bytes of a file look like a signature text in either form; for the hint
// that PAYLOAD and SIGNATURE-FILE were given the wrong way round.
bool looks_like_signature_start(std::string_view head) noexcept;

}  // namespace quillgate::verify
