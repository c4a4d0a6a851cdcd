/* quillgate_sign.h: the signing side's C interface, in libquillgate-sign (libquillgate-sign.so.0,
 * pkg-config quillgate-sign, CMake quillgate::quillgate_sign_c). The same things as the C++ API
 * of quillgate/sign.hpp, by the same names: a secret key (generate, decode with a passphrase,
 * encode) and a streaming signer, the mirror of the stream verifier.
 *
 *     quillgate_secret_key* key = NULL;
 *     if (quillgate_secret_key_decode(text, text_length, pass, pass_length, &key) != QUILLGATE_SIGN_OK) ...
 *     quillgate_signer* signer = NULL;
 *     quillgate_signer_new(key, &signer);
 *     while (... more payload ...) quillgate_signer_update(signer, chunk, chunk_length);
 *     char* signature_text; size_t signature_length;
 *     quillgate_signer_finalize(signer, comment, comment_length, &signature_text, &signature_length);
 *     ... write it ...
 *     quillgate_sign_text_free(signature_text);
 *     quillgate_signer_free(signer);
 *     quillgate_secret_key_free(key);
 *
 * Every function that returns a status returns QUILLGATE_SIGN_OK or the reason it failed, and
 * writes its outputs only on success. Texts handed out are NUL-terminated (the length excludes
 * the NUL) and are freed, and wiped whole, by quillgate_sign_text_free, which needs no length:
 * the library keeps each text's own. The secret key's memory is wiped
 * when it is freed. A verifier that only verifies links libquillgate and never this library,
 * which links libsodium. */
#ifndef QUILLGATE_SIGN_H
#define QUILLGATE_SIGN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* QUILLGATE_SIGN_NODISCARD is on every function that returns a status, as in quillgate.h: a
   dropped status draws a warning. C++ compilers check the standard attribute as they parse; GCC
   checks its own only while it generates code. */
#if defined(__GNUC__)
#define QUILLGATE_SIGN_API __attribute__((visibility("default")))
#else
#define QUILLGATE_SIGN_API
#endif
#if defined(__cplusplus) && __cplusplus >= 201703L
#define QUILLGATE_SIGN_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define QUILLGATE_SIGN_NODISCARD __attribute__((warn_unused_result))
#else
#define QUILLGATE_SIGN_NODISCARD
#endif

/* The C++ SignErrorKind, with the C-only statuses of misuse. */
typedef enum quillgate_sign_status {
    QUILLGATE_SIGN_OK = 0,
    QUILLGATE_SIGN_INVALID_ENCODING = 1,       /* not an intact secret key file */
    QUILLGATE_SIGN_UNSUPPORTED_ALGORITHM = 6,  /* a format, algorithm or KDF cost not supported */
    QUILLGATE_SIGN_OUT_OF_MEMORY = 8,
    QUILLGATE_SIGN_WRONG_PASSPHRASE = 16,
    QUILLGATE_SIGN_INVALID_COMMENT = 17,       /* not one line of UTF-8 */
    QUILLGATE_SIGN_LIBRARY_UNAVAILABLE = 18,   /* libsodium could not start */
    QUILLGATE_SIGN_NULL_ARGUMENT = 32,
    QUILLGATE_SIGN_SIGNER_FINISHED = 34        /* finalize was called already */
} quillgate_sign_status;

typedef struct quillgate_secret_key quillgate_secret_key;
typedef struct quillgate_signer quillgate_signer;

/* "WrongPassphrase", ... and the sentence of a status; static strings, never NULL: "Unknown" and
 * "Unknown status" for a value that is no status. */
QUILLGATE_SIGN_API const char* quillgate_sign_status_name(quillgate_sign_status status);
QUILLGATE_SIGN_API const char* quillgate_sign_status_message(quillgate_sign_status status);

/* A new key pair with a random key id. */
QUILLGATE_SIGN_NODISCARD QUILLGATE_SIGN_API quillgate_sign_status
quillgate_secret_key_generate(quillgate_secret_key** key);
/* Sets *encrypted to 1 when the secret key file's text needs a passphrase, 0 when not. */
QUILLGATE_SIGN_NODISCARD QUILLGATE_SIGN_API quillgate_sign_status
quillgate_secret_key_is_encrypted(const char* text, size_t text_length, int* encrypted);
/* Decodes a secret key file's text; the passphrase (any bytes; NULL with length 0 for none) is
 * used only when the file is encrypted. */
QUILLGATE_SIGN_NODISCARD QUILLGATE_SIGN_API quillgate_sign_status
quillgate_secret_key_decode(const char* text, size_t text_length, const char* passphrase,
                            size_t passphrase_length, quillgate_secret_key** key);
/* The secret key file's text, encrypted under the passphrase (Argon2id, XChaCha20-Poly1305). */
QUILLGATE_SIGN_NODISCARD QUILLGATE_SIGN_API quillgate_sign_status quillgate_secret_key_encode(
    const quillgate_secret_key* key, const char* passphrase, size_t passphrase_length,
    const char* comment, size_t comment_length, char** text, size_t* text_length);
/* The same without encryption; the file says so. */
QUILLGATE_SIGN_NODISCARD QUILLGATE_SIGN_API quillgate_sign_status
quillgate_secret_key_encode_unencrypted(const quillgate_secret_key* key, const char* comment,
                                        size_t comment_length, char** text, size_t* text_length);
/* The public key text (two lines) that the verifier reads. */
QUILLGATE_SIGN_NODISCARD QUILLGATE_SIGN_API quillgate_sign_status
quillgate_secret_key_public_key_text(const quillgate_secret_key* key, const char* comment,
                                     size_t comment_length, char** text, size_t* text_length);
/* The key id (8 bytes) and the Ed25519 public key (32 bytes). */
QUILLGATE_SIGN_API void quillgate_secret_key_key_id(const quillgate_secret_key* key,
                                                    uint8_t key_id[8]);
QUILLGATE_SIGN_API void quillgate_secret_key_public_key(const quillgate_secret_key* key,
                                                        uint8_t public_key[32]);
/* Wipes and frees; NULL is allowed. */
QUILLGATE_SIGN_API void quillgate_secret_key_free(quillgate_secret_key* key);

/* A signer with its own copy of the key: the key may be freed while the signer lives. */
QUILLGATE_SIGN_NODISCARD QUILLGATE_SIGN_API quillgate_sign_status
quillgate_signer_new(const quillgate_secret_key* key, quillgate_signer** signer);
QUILLGATE_SIGN_NODISCARD QUILLGATE_SIGN_API quillgate_sign_status
quillgate_signer_update(quillgate_signer* signer, const void* chunk, size_t chunk_length);
/* The four-line signature text, with the trusted comment given. Once only; a comment refused
 * with QUILLGATE_SIGN_INVALID_COMMENT leaves the signer as it was, to be finalized again with a
 * valid comment. */
QUILLGATE_SIGN_NODISCARD QUILLGATE_SIGN_API quillgate_sign_status quillgate_signer_finalize(
    quillgate_signer* signer, const char* trusted_comment, size_t trusted_comment_length,
    char** signature_text, size_t* text_length);
QUILLGATE_SIGN_API void quillgate_signer_free(quillgate_signer* signer);

/* The encoded form of a key or signature text: its Base64 on one line (the signature file's
 * content, the updater's embedded key). */
QUILLGATE_SIGN_NODISCARD QUILLGATE_SIGN_API quillgate_sign_status quillgate_sign_encoded_text(
    const char* text, size_t text_length, char** encoded, size_t* encoded_length);

/* Wipes, whole, and frees a text handed out by this library; NULL is allowed. */
QUILLGATE_SIGN_API void quillgate_sign_text_free(char* text);

#ifdef __cplusplus
}
#endif

#endif
