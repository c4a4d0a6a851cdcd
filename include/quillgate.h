/*
 * quillgate.h: the C interface of quillgate, for updaters in any language that can call C.
 *
 * It decides whether an update payload was signed with a key the updater trusts: Ed25519 over
 * the payload's BLAKE2b-512 digest, plus a global signature that makes the trusted comment
 * authentic. The payload is streamed in chunks of any size, in memory that does not grow with it.
 *
 *     quillgate_public_key *key = NULL;
 *     quillgate_signature *signature = NULL;
 *     quillgate_stream_verifier *verifier = NULL;
 *     quillgate_verified *verified = NULL;
 *     quillgate_status status = quillgate_public_key_decode(key_text, key_length, &key, NULL);
 *     if (status == QUILLGATE_OK)
 *         status = quillgate_signature_decode(sig_text, sig_length, &signature, NULL);
 *     if (status == QUILLGATE_OK)
 *         status = quillgate_public_key_verify_stream(key, signature, &verifier, NULL);
 *     while (status == QUILLGATE_OK && (count = fread(chunk, 1, sizeof chunk, payload)) > 0)
 *         status = quillgate_stream_verifier_update(verifier, chunk, count);
 *     if (status == QUILLGATE_OK)   (policy: the file name, the oldest timestamp; may be NULL)
 *         status = quillgate_stream_verifier_finalize(verifier, policy, &verified, NULL);
 *     if (status == QUILLGATE_OK)
 *         status = quillgate_verified_trusted_comment(verified, &comment, &comment_length);
 *     ... the comment is authentic: it comes from the successful verdict only
 *     quillgate_verified_free(verified);
 *     quillgate_stream_verifier_free(verifier);
 *     quillgate_signature_free(signature);
 *     quillgate_public_key_free(key);
 *     ... install the payload only if status == QUILLGATE_OK (and the payload was read whole)
 *
 * The trusted comment is authentic only once both signatures have verified, so this interface
 * offers it only from that verdict (quillgate_verified_*), never from a decoded signature.
 *
 * Rules for every function:
 *   - Every function that can fail returns a quillgate_status; QUILLGATE_OK is the only success.
 *     Any other status means: do not trust the payload.
 *   - Nothing is thrown and nothing aborts: a null pointer where an object is required gives
 *     QUILLGATE_NULL_ARGUMENT, exhausted memory QUILLGATE_OUT_OF_MEMORY.
 *   - Texts and chunks are given as a pointer and a length in bytes; they need no terminating
 *     NUL and may contain any byte. A null pointer is accepted with the length 0 only.
 *   - A handle is returned through its last-but-one argument, which must not be null; the
 *     function sets *handle to NULL first and to a new handle only on success.
 *   - quillgate_error **error, the last argument, may be NULL. When it is not, the function sets
 *     *error to NULL on success, and on failure to a new quillgate_error that describes it (or
 *     NULL if no memory was left for it); free it with quillgate_error_free.
 *   - Ownership: every handle owns copies of what it needs. The library never keeps a pointer
 *     to the caller's texts or chunks after a call returns, and a verifier holds its own copy of
 *     the key and the signature: the key, the signature, the key set and the verifier may be
 *     freed in any order. Free each handle exactly once, with its own *_free function (which
 *     accepts NULL); a handle must not be used after it is freed.
 *   - Threads: decoded keys, signatures, key sets, verdicts and policies are never changed by
 *     the calls that use them, and may be used from several threads at once. A verifier is used
 *     by one thread at a time.
 *   - Every function that returns a status is declared so that ignoring it draws a warning.
 *
 * Link with -lquillgate (pkg-config: quillgate-c; CMake: quillgate::quillgate_c).
 */
#ifndef QUILLGATE_H
#define QUILLGATE_H

#include <stddef.h>
#include <stdint.h>

/* QUILLGATE_NODISCARD is on every function that returns a status: ignoring a verdict draws a
   warning. C++ compilers check the standard attribute as they parse; GCC checks its own only
   while it generates code. */
#if defined(_WIN32)
/* quillgate.dll exports its functions by its module-definition file, and a caller links them
   through the import library or from libquillgate.a alike. */
#define QUILLGATE_API
#elif defined(__GNUC__)
#define QUILLGATE_API __attribute__((visibility("default")))
#else
#define QUILLGATE_API
#endif
#if defined(__cplusplus) && __cplusplus >= 201703L
#define QUILLGATE_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define QUILLGATE_NODISCARD __attribute__((warn_unused_result))
#else
#define QUILLGATE_NODISCARD
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The outcome of a call. The values are part of the interface and never change; 1 to 15 are the
 * C++ API's ErrorKind values of the same names, 0 and 32 up belong to this interface.
 * quillgate_status_name gives the names ("InvalidSignature", ...), which are the command-line
 * tool's for the kinds it reports.
 */
typedef enum quillgate_status {
    QUILLGATE_OK = 0,
    /* A key or signature text is malformed: not UTF-8 (anywhere in it), a missing line, a
       Base64 line that is not strict canonical Base64, a field of the wrong length, a trusted
       comment line without its "trusted comment: " prefix. */
    QUILLGATE_INVALID_ENCODING = 1,
    /* At finalize: the payload, the signature or the trusted comment was changed, or the
       signature is not by this key. */
    QUILLGATE_INVALID_SIGNATURE = 2,
    /* A key file or directory could not be read; its quillgate_error holds the errno value and
       the path. */
    QUILLGATE_IO_ERROR = 3,
    /* At the start of a verification: the signature was made with another key (for a key set:
       with a key that is not in the set). */
    QUILLGATE_UNEXPECTED_KEY_ID = 5,
    /* A key or signature whose algorithm bytes are not "Ed" or "ED". */
    QUILLGATE_UNSUPPORTED_ALGORITHM = 6,
    /* At the start of a verification: a legacy signature over the whole payload. */
    QUILLGATE_UNSUPPORTED_LEGACY_MODE = 7,
    /* Memory ran out inside the library; nothing was made. */
    QUILLGATE_OUT_OF_MEMORY = 8,
    /* quillgate_trusted_key_set_decode: two key texts have the same key id. */
    QUILLGATE_DUPLICATE_KEY_ID = 9,
    /* Policy: the trusted comment's "file:" is not the expected file name. */
    QUILLGATE_FILE_NAME_MISMATCH = 10,
    /* Policy: the trusted comment's "timestamp:" is older than the minimum. */
    QUILLGATE_ROLLBACK = 11,
    /* Policy: the trusted comment's "timestamp:" is older than the maximum age allows, or its
       "expires:" is at or before now (the signer's expiry passed). */
    QUILLGATE_EXPIRED = 12,
    /* Policy: a check needs a field that the trusted comment lacks. */
    QUILLGATE_MISSING_FIELD = 13,
    /* Policy: the field is there but unusable. */
    QUILLGATE_MALFORMED_FIELD = 14,
    /* Policy: a value given to a quillgate_policy_* setter is out of its range (seconds from 0
       to QUILLGATE_POLICY_SECONDS_MAX); the error's message names the field. */
    QUILLGATE_INVALID_POLICY = 15,
    /* A pointer that must not be null is null (or a text or chunk pointer is null while its
       length is not 0). */
    QUILLGATE_NULL_ARGUMENT = 32,
    /* A length or count larger than any object can be (above PTRDIFF_MAX bytes). */
    QUILLGATE_LENGTH_TOO_LARGE = 33,
    /* quillgate_stream_verifier_update or _finalize on a verifier that has given its verdict. */
    QUILLGATE_VERIFIER_FINISHED = 34,
    /* A fault inside the library that no input should cause; please report it. */
    QUILLGATE_INTERNAL_ERROR = 35
} quillgate_status;

typedef struct quillgate_public_key quillgate_public_key;
typedef struct quillgate_signature quillgate_signature;
typedef struct quillgate_trusted_key_set quillgate_trusted_key_set;
typedef struct quillgate_stream_verifier quillgate_stream_verifier;
typedef struct quillgate_error quillgate_error;
typedef struct quillgate_verified quillgate_verified;
typedef struct quillgate_policy quillgate_policy;

/* The library's version, such as "0.1.0"; a static text. */
QUILLGATE_API const char *quillgate_version(void);

/* The status's name: "InvalidSignature", "UnexpectedKeyId", "Ok", "NullArgument", ...;
   "Unknown" for a value that is not a status. A static text. */
QUILLGATE_API const char *quillgate_status_name(quillgate_status status);
/* A sentence for a person, without a final full stop: "The signature verification failed",
   ...; "Unknown status" for a value that is not a status. A static text. */
QUILLGATE_API const char *quillgate_status_message(quillgate_status status);

/*
 * A quillgate_error tells what a status alone does not: the detailed sentence, and for
 * QUILLGATE_IO_ERROR the errno value and the path.
 */
/* The failure that the error describes. QUILLGATE_NULL_ARGUMENT for a null error. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status
quillgate_error_status(const quillgate_error *error);
/* A sentence for a person, without a final full stop: what was expected and found where the
   library knows it ("key file /etc/k/x.pub: No such file or directory"), else the status's
   message; for quillgate_trusted_key_set_decode the index of the refused text first ("key text
   1: ..."). The text belongs to the error and lives as long as it; "" for a null error. */
QUILLGATE_API const char *quillgate_error_message(const quillgate_error *error);
/* The errno value of a QUILLGATE_IO_ERROR; 0 for every other error and for a null error. */
QUILLGATE_API int quillgate_error_os_error(const quillgate_error *error);
/* The path of a QUILLGATE_IO_ERROR; "" for every other error and for a null error. The text
   belongs to the error. */
QUILLGATE_API const char *quillgate_error_path(const quillgate_error *error);
QUILLGATE_API void quillgate_error_free(quillgate_error *error);

/*
 * Decodes a plain public key text (two lines: an untrusted comment, then the Base64 of the
 * algorithm "Ed" or "ED", the 8-byte key id and the 32-byte Ed25519 key; lines end in LF or
 * CR LF). This is the key text itself, not the Base64 of it that the command-line tool takes.
 * Fails with QUILLGATE_INVALID_ENCODING or QUILLGATE_UNSUPPORTED_ALGORITHM.
 */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_public_key_decode(
    const char *text, size_t length, quillgate_public_key **key, quillgate_error **error);
QUILLGATE_API void quillgate_public_key_free(quillgate_public_key *key);

/*
 * Decodes a plain signature text (four lines: an untrusted comment, the Base64 signature field,
 * "trusted comment: " and the comment, the Base64 global signature). Fails with
 * QUILLGATE_INVALID_ENCODING or QUILLGATE_UNSUPPORTED_ALGORITHM. A legacy signature decodes;
 * starting a verification refuses it.
 */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_signature_decode(
    const char *text, size_t length, quillgate_signature **signature, quillgate_error **error);
QUILLGATE_API void quillgate_signature_free(quillgate_signature *signature);

/*
 * Decodes `count` key texts (texts[i] of lengths[i] bytes) into a set of trusted keys, for a
 * key rotation: a verification with the set picks the key by the signature's key id. Fails at
 * the first text that does not decode (QUILLGATE_INVALID_ENCODING,
 * QUILLGATE_UNSUPPORTED_ALGORITHM), whose key id is that of an earlier text
 * (QUILLGATE_DUPLICATE_KEY_ID), or whose pointer is null with a length that is not 0
 * (QUILLGATE_NULL_ARGUMENT) or whose length is above PTRDIFF_MAX (QUILLGATE_LENGTH_TOO_LARGE):
 * for these failures of one text, *failed_index (unless failed_index is NULL) is that text's
 * index. Every other failure (QUILLGATE_OUT_OF_MEMORY, a count above what an array can hold,
 * null texts or lengths) leaves *failed_index alone. texts and lengths may be NULL when count is
 * 0: the empty set trusts no key.
 */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_trusted_key_set_decode(
    const char *const *texts, const size_t *lengths, size_t count, size_t *failed_index,
    quillgate_trusted_key_set **set, quillgate_error **error);
QUILLGATE_API void quillgate_trusted_key_set_free(quillgate_trusted_key_set *set);
/*
 * A key set from a key text: one or more public keys, each either the plain two-line text
 * (starting "untrusted comment:") or the Base64 of that whole text on one line, as the tool takes
 * its key argument. White space at either end of a line is no part of it, and lines of white
 * space alone between keys are skipped. Fails with QUILLGATE_INVALID_ENCODING,
 * QUILLGATE_UNSUPPORTED_ALGORITHM or QUILLGATE_DUPLICATE_KEY_ID for a line that is not a usable
 * key or repeats a key id, and for a text without any key; the message names the line, says what
 * was expected and what was found, and the fix for the commonest mistakes (Base64 wrapped over
 * several lines, a key line alone, a file name given as a text).
 */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_trusted_key_set_read_text(
    const char *text, size_t length, quillgate_trusted_key_set **set, quillgate_error **error);
/*
 * The same from a file. `path` is a NUL-terminated file name. Fails with QUILLGATE_IO_ERROR when
 * the file cannot be read (quillgate_error_os_error and _path say why and which), and as
 * quillgate_trusted_key_set_read_text does, also for a file of more than 1 MiB (the error's path
 * names the file, its message the line).
 */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_trusted_key_set_load_file(
    const char *path, quillgate_trusted_key_set **set, quillgate_error **error);
/*
 * The same for every key file of a directory, in the byte order of the names: a regular file
 * (symbolic links followed) whose name ends in ".pub" and does not start with '.'. Hidden files,
 * editors' backups ("a.pub~"), package managers' leftovers ("a.pub.dpkg-old", "a.pub.rpmnew")
 * and every other name are never read, and entries that are not regular files (subdirectories,
 * FIFOs, sockets) are passed over. A key file that holds no key is refused, not skipped, and so
 * is a directory without any key file, the message listing what was passed over; the error's
 * path names the entry at fault.
 */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_trusted_key_set_load_directory(
    const char *path, quillgate_trusted_key_set **set, quillgate_error **error);

/*
 * Starts a streamed verification of a payload against the signature. Fails, before any payload
 * byte is seen, with QUILLGATE_UNEXPECTED_KEY_ID when the signature was made with another key,
 * else with QUILLGATE_UNSUPPORTED_LEGACY_MODE for a legacy signature. The verifier copies the
 * key and the signature.
 */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_public_key_verify_stream(
    const quillgate_public_key *key, const quillgate_signature *signature,
    quillgate_stream_verifier **verifier, quillgate_error **error);
/* The same with the key of the set whose key id is the signature's: QUILLGATE_UNEXPECTED_KEY_ID
   only when no key of the set has it; everything else exactly as with that one key. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_trusted_key_set_verify_stream(
    const quillgate_trusted_key_set *set, const quillgate_signature *signature,
    quillgate_stream_verifier **verifier, quillgate_error **error);

/* Absorbs the next `length` bytes of the payload (0 included; `chunk` may then be NULL). The
   verdict depends only on the bytes, not on how they are cut into chunks. Fails only on misuse:
   QUILLGATE_NULL_ARGUMENT, QUILLGATE_LENGTH_TOO_LARGE, QUILLGATE_VERIFIER_FINISHED. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_stream_verifier_update(
    quillgate_stream_verifier *verifier, const void *chunk, size_t length);
/*
 * Gives the verdict on every byte passed to update. QUILLGATE_OK only when the signature over
 * the payload's digest and the global signature (over the signature and the trusted comment)
 * both verify, and then `policy` passes; else QUILLGATE_INVALID_SIGNATURE for a bad signature,
 * whatever the policy would have said, or the policy's refusal: QUILLGATE_FILE_NAME_MISMATCH,
 * QUILLGATE_ROLLBACK, QUILLGATE_EXPIRED, QUILLGATE_MISSING_FIELD, QUILLGATE_MALFORMED_FIELD (see
 * quillgate_policy_new). `policy` may be NULL: no policy. On QUILLGATE_OK, *verified (unless
 * `verified` is NULL) is the verdict, which holds the authenticated trusted comment; it is set to
 * NULL first and stays NULL on every failure. Once only: later calls of update or finalize give
 * QUILLGATE_VERIFIER_FINISHED.
 */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_stream_verifier_finalize(
    quillgate_stream_verifier *verifier, const quillgate_policy *policy,
    quillgate_verified **verified, quillgate_error **error);
QUILLGATE_API void quillgate_stream_verifier_free(quillgate_stream_verifier *verifier);

/*
 * A successful verdict, and the only source of an authenticated trusted comment: this interface
 * does not show the comment of a signature that has not verified. The comment follows a
 * convention: fields separated by tabs, each "name:value" (cut at the first colon; a field
 * without one is a name with an empty value); "timestamp" holds Unix seconds in decimal digits,
 * "file" the signed file's name. A comment that does not follow it is still authentic.
 */
/* The comment text as signed: any bytes but a line feed, a NUL included; not NUL-terminated, so
   use *length. *text points into the verdict and is valid while it lives (never NULL on success,
   even for an empty comment). Fails only with QUILLGATE_NULL_ARGUMENT. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_verified_trusted_comment(
    const quillgate_verified *verified, const char **text, size_t *length);
/* The value of the comment's first field called `name` (name_length bytes): *value points into
   the verdict, *value_length bytes, not NUL-terminated. QUILLGATE_MISSING_FIELD when there is no
   such field; *value is then NULL and *value_length 0. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status
quillgate_verified_field(const quillgate_verified *verified, const char *name, size_t name_length,
                         const char **value, size_t *value_length);
/* The "timestamp" field as Unix seconds. QUILLGATE_MISSING_FIELD without one;
   QUILLGATE_MALFORMED_FIELD when it is not all decimal digits, does not fit 64 bits or appears
   twice. *timestamp is 0 on failure. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_verified_timestamp(
    const quillgate_verified *verified, uint64_t *timestamp, quillgate_error **error);
/* The "expires" field (the signer's expiry) as Unix seconds, with the failures of
   quillgate_verified_timestamp. *expires is 0 on failure. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_verified_expires(
    const quillgate_verified *verified, uint64_t *expires, quillgate_error **error);
/* The "file" field. QUILLGATE_MISSING_FIELD without one; QUILLGATE_MALFORMED_FIELD when it is
   empty or appears twice. *file points into the verdict, *length bytes, not NUL-terminated; on
   failure *file is NULL and *length 0. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_verified_file(
    const quillgate_verified *verified, const char **file, size_t *length, quillgate_error **error);
/* The comment's field number `index` (from 0, in the comment's order): its name and value point
   into the verdict, not NUL-terminated. QUILLGATE_MISSING_FIELD when the comment has no more
   fields (the empty comment has none; otherwise there is one more field than there are tabs);
   the outputs are then NULL and 0. Visit the fields with index 0, 1, ... until that status. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status
quillgate_verified_field_at(const quillgate_verified *verified, size_t index, const char **name,
                            size_t *name_length, const char **value, size_t *value_length);
/* Checks `policy` against the verdict's comment, exactly as finalize with that policy does. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_verified_check(
    const quillgate_verified *verified, const quillgate_policy *policy, quillgate_error **error);
QUILLGATE_API void quillgate_verified_free(quillgate_verified *verified);

/*
 * What an updater requires of the trusted comment, checked only after both signatures verified.
 * A new policy checks nothing; each setter adds one check. The checks run in this order, and the
 * first that fails gives the status:
 *   quillgate_policy_expect_file     "file" equals the name, byte for byte; else
 *                                    QUILLGATE_FILE_NAME_MISMATCH (a file substituted)
 *   quillgate_policy_not_older_than  "timestamp" >= the given Unix seconds, typically the
 *                                    installed release's; else QUILLGATE_ROLLBACK
 *   quillgate_policy_max_age         now - "timestamp" <= the given seconds (a timestamp in the
 *                                    future is not expired, up to the clock skew below); else
 *                                    QUILLGATE_EXPIRED (a freeze, or a clock that is wrong)
 *   (always, unless                  "expires" > now when the comment has that field (decimal
 *    quillgate_policy_ignore_expiry) Unix seconds); else QUILLGATE_EXPIRED: the signer's expiry
 *                                    passed
 * A check whose field is missing fails with QUILLGATE_MISSING_FIELD, one whose field is unusable
 * with QUILLGATE_MALFORMED_FIELD. The error's message names what was expected and found. Calling
 * a setter again replaces its value. A new policy, which checks no field of its own, still checks
 * the signer's expiry; only finalize with a NULL policy checks no field at all.
 *
 * Every value in seconds lies from 0 to QUILLGATE_POLICY_SECONDS_MAX (the largest signed 64-bit
 * number). A setter given a value beyond it returns QUILLGATE_INVALID_POLICY, and keeps the value
 * all the same, so that finalize and quillgate_verified_check refuse with QUILLGATE_INVALID_POLICY
 * too (naming the field in the error's message): a policy whose setter failed never passes.
 *
 * The clock: the maximum age and the signer's expiry are the checks that trust the clock. A
 * device whose clock was reset (to 1970, say) sees every release as signed in the future, so a
 * timestamp more than the allowed clock skew after now is refused with QUILLGATE_EXPIRED as well
 * (the skew is QUILLGATE_DEFAULT_MAX_CLOCK_SKEW, a day, unless quillgate_policy_max_clock_skew
 * sets it); such a clock also keeps an expired release valid. A policy is not changed by the
 * calls that use it, so one policy may serve several verifications, also from several threads.
 */
#define QUILLGATE_POLICY_SECONDS_MAX UINT64_C(9223372036854775807)
#define QUILLGATE_DEFAULT_MAX_CLOCK_SKEW UINT64_C(86400)
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_policy_new(quillgate_policy **policy);
QUILLGATE_API void quillgate_policy_free(quillgate_policy *policy);
/* The name alone, as the signer wrote it (not the path the payload was read from); `name` is
   copied. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status
quillgate_policy_expect_file(quillgate_policy *policy, const char *name, size_t length);
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status
quillgate_policy_not_older_than(quillgate_policy *policy, uint64_t timestamp);
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status
quillgate_policy_max_age(quillgate_policy *policy, uint64_t seconds);
/* The current time in Unix seconds for max_age and the signer's expiry; without it, the system
   clock's. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status quillgate_policy_now(quillgate_policy *policy,
                                                                        uint64_t now);
/* For the maximum age: the most seconds that "timestamp" may lie after now; without it,
   QUILLGATE_DEFAULT_MAX_CLOCK_SKEW. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status
quillgate_policy_max_clock_skew(quillgate_policy *policy, uint64_t seconds);
/* `ignore` non-zero: accept a release whose "expires" passed or is malformed; 0: check it again.
   This gives up the signer's own limit on how long a release may be installed: a mirror may
   then serve a release that its signer let expire, for as long as it likes. */
QUILLGATE_NODISCARD QUILLGATE_API quillgate_status
quillgate_policy_ignore_expiry(quillgate_policy *policy, int ignore);

#ifdef __cplusplus
}
#endif

#endif /* QUILLGATE_H */
