// The comment text of a decoded signature that has not (yet) verified. The verifier needs it to
// build the global signature's message and copies it into its verdict; the tests need it to look
// at what decode kept. It is not in the public headers, so that an updater can reach a trusted
// comment only through a successful verdict: before that it is whatever the signature text holds.
#pragma once

#include <string_view>

namespace quillgate {

class Signature;

// The trusted comment line after its "trusted comment: " prefix; a view into the signature,
// valid while it lives.
std::string_view unverified_comment_text(const Signature& signature) noexcept;

}  // namespace quillgate
