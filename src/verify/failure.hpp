// What a run of quillgate-verify ends with when it does not verify: the documented exit status
// and the one line that says what went wrong and, for a known mistake, what to do instead.
#pragma once

#include <string>
#include <utility>

namespace quillgate::verify {

// The exit statuses are an interface: scripts branch on them, so a value never changes meaning.
enum class ExitStatus : int {
    Verified = 0,
    InvalidSignature = 1,  // the payload, the signature or its trusted comment was changed
    Usage = 2,             // the command line itself is wrong
    UnknownKeyId = 3,      // no trusted key has the signature's key id
    Refused = 4,           // the signature is good but the policy refuses the release
    Malformed = 5,         // a key or signature text is malformed or of an unsupported kind
    Io = 6,                // a file could not be read or written, or memory ran out
};

struct Failure {
    ExitStatus status;
    std::string message;  // one line, without the program's name and without a line end
};

inline Failure failure(ExitStatus status, std::string message) {
    return Failure{status, std::move(message)};
}

}  // namespace quillgate::verify
