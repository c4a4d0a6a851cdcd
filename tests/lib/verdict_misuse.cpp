// Uses of the verdict and of the trusted comment that must not compile cleanly: a dropped verdict
// warns (an error under -Werror; finalize() without a policy is api_misuse.cpp's), and no name
// hands out a comment that has not verified.
// tests/lib/check_compile_fails.cmake compiles this file against the public headers alone: once
// with no MISUSE_ macro, when it must compile cleanly, and once per MISUSE_ macro, when it must
// fail with that misuse's diagnostic.
#include <quillgate/quillgate.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace {

using quillgate::Error;
using quillgate::Policy;
using quillgate::Signature;
using quillgate::StreamVerifier;
using quillgate::TrustedComment;
using quillgate::Verified;

// The sound forms: the verdict is looked at, and the comment comes out of it.
[[maybe_unused]] std::expected<std::string_view, Error> sound(StreamVerifier& verifier,
                                                              const Verified& earlier) {
    if (auto checked = earlier.check(Policy{.expected_file = "update.bin"}); !checked)
        return std::unexpected(checked.error());
    const auto verified = verifier.finalize(Policy{.not_older_than = 1700000000});
    if (!verified) return std::unexpected(verified.error());
    const TrustedComment comment = Verified(*verified).trusted_comment();  // copied out
    return earlier.trusted_comment().text().substr(0, comment.text().size());
}

#if defined(MISUSE_IGNORED_FINALIZE_WITH_POLICY)
[[maybe_unused]] void misuse(StreamVerifier& verifier) { verifier.finalize(Policy{}); }
#elif defined(MISUSE_IGNORED_CHECK)
[[maybe_unused]] void misuse(const Verified& verified) { verified.check(Policy{}); }
#elif defined(MISUSE_UNVERIFIED_COMMENT)
// A decoded signature's comment is not authentic yet: no accessor shows it.
[[maybe_unused]] std::string_view misuse(const Signature& signature) {
    return signature.comment_text();
}
#elif defined(MISUSE_UNVERIFIED_COMMENT_LINE)
[[maybe_unused]] std::string_view misuse(const Signature& signature) {
    return signature.trusted_comment_line();
}
#elif defined(MISUSE_COMMENT_FROM_TEXT)
// Only a successful verdict makes a TrustedComment.
[[maybe_unused]] const TrustedComment misuse(std::string("timestamp:1"));
#elif defined(MISUSE_VERIFIED_FROM_NOTHING)
[[maybe_unused]] const Verified misuse{};
#elif defined(MISUSE_TEXT_OF_TEMPORARY)
// The view would point into a comment destroyed at the end of the statement.
[[maybe_unused]] std::string_view misuse(Verified verified) {
    return std::move(verified).trusted_comment().text();
}
#elif defined(MISUSE_IGNORED_SIGN_STATUS)
}  // namespace
// The signing library's C statuses cannot be dropped in C++ either.
#include <quillgate_sign.h>
namespace {
[[maybe_unused]] void misuse(quillgate_signer* signer) { quillgate_signer_update(signer, "", 0); }
#endif

}  // namespace
