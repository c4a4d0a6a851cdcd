/*
 * The C interface's verdicts cannot be dropped silently: compiled by
 * tests/lib/check_compile_fails.cmake as C, once cleanly and once per MISUSE_ macro, which must
 * fail under -Werror with that misuse's diagnostic.
 */
#include <quillgate.h>

#include <stddef.h>

/* The sound form: the status is looked at, and the comment comes out of the verdict. */
int sound(quillgate_stream_verifier *verifier, const quillgate_policy *policy) {
    quillgate_verified *verified = NULL;
    const char *comment = NULL;
    size_t length = 0;
    quillgate_status status = quillgate_stream_verifier_finalize(verifier, policy, &verified, NULL);
    if (status == QUILLGATE_OK)
        status = quillgate_verified_trusted_comment(verified, &comment, &length);
    quillgate_verified_free(verified);
    return status == QUILLGATE_OK && length > 0;
}

#if defined(MISUSE_IGNORED_FINALIZE)
void misuse(quillgate_stream_verifier *verifier) {
    quillgate_stream_verifier_finalize(verifier, NULL, NULL, NULL);
}
#elif defined(MISUSE_IGNORED_CHECK)
void misuse(const quillgate_verified *verified, const quillgate_policy *policy) {
    quillgate_verified_check(verified, policy, NULL);
}
#elif defined(MISUSE_UNVERIFIED_COMMENT)
/* A decoded signature's comment is not authentic yet: no function shows it. */
int misuse(const quillgate_signature *signature, const char **text, size_t *length) {
    return quillgate_signature_trusted_comment(signature, text, length);
}
#elif defined(MISUSE_IGNORED_SIGN_STATUS)
/* The signing library's statuses cannot be dropped either. */
#include <quillgate_sign.h>
void misuse(quillgate_signer *signer) { quillgate_signer_update(signer, "", 0); }
#endif
