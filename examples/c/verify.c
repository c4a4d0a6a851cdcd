/*
 * Verifies a payload through quillgate's C interface, as an updater written in C would:
 *     verify <payload> <signature-text-file> <public-key-text-file>...
 * The files hold the plain container texts (not their Base64). With several key files the keys
 * form a trusted key set, as during a key rotation, and the signature's key id picks the key.
 * The signature's trusted comment must name the payload's file name ("file:update.bin"): a
 * policy checks it once both signatures verified, so that a validly signed file of another name is
 * refused (an updater would also refuse releases older than the installed one with
 * quillgate_policy_not_older_than). On success it prints the trusted comment, which it reads from
 * the successful verdict: only then is the comment authentic, and nothing else offers it.
 * Exit status: 0 verified, 1 refused (the status name and message on standard error), 2 for a
 * usage or file error. An updater would rather compile its key texts into its own binary.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <quillgate.h>

/* Reads a whole file into a new buffer; NULL on failure, with errno set. */
static char *read_text(const char *path, size_t *length) {
    FILE *file = fopen(path, "rb");
    char *text = NULL;
    size_t size = 0, capacity = 0;
    if (file == NULL) return NULL;
    for (;;) {
        size_t count;
        if (size == capacity) {
            char *grown;
            capacity = capacity ? 2 * capacity : 4096;
            grown = realloc(text, capacity);
            if (grown == NULL) break;
            text = grown;
        }
        count = fread(text + size, 1, capacity - size, file);
        size += count;
        if (count == 0) {
            if (ferror(file)) break;
            fclose(file);
            *length = size;
            return text;
        }
    }
    free(text);
    fclose(file);
    if (errno == 0) errno = EIO;
    return NULL;
}

static int refuse(const char *payload, quillgate_status status, const quillgate_error *error) {
    /* The error may be missing if memory ran out; the status alone still says what failed. */
    fprintf(stderr, "verify: %s: %s: %s\n", payload, quillgate_status_name(status),
            error ? quillgate_error_message(error) : quillgate_status_message(status));
    return 1;
}

int main(int argc, char **argv) {
    static unsigned char chunk[65536];
    const char *payload_path;
    char *signature_text, **key_texts;
    const char *comment = NULL;
    size_t signature_length, *key_lengths, key_count, i, count, comment_length = 0;
    quillgate_public_key *key = NULL;
    quillgate_trusted_key_set *keys = NULL;
    quillgate_signature *signature = NULL;
    quillgate_stream_verifier *verifier = NULL;
    quillgate_policy *policy = NULL;
    quillgate_verified *verified = NULL;
    quillgate_error *error = NULL;
    const char *file_name;
    quillgate_status status;
    FILE *payload;
    int exit_status;

    if (argc < 4) {
        fprintf(stderr,
                "usage: verify <payload> <signature-text-file> <public-key-text-file>...\n");
        return 2;
    }
    payload_path = argv[1];
    key_count = (size_t)(argc - 3);
    signature_text = read_text(argv[2], &signature_length);
    if (signature_text == NULL) {
        fprintf(stderr, "verify: %s: %s\n", argv[2], strerror(errno));
        return 2;
    }
    key_texts = calloc(key_count, sizeof *key_texts);
    key_lengths = calloc(key_count, sizeof *key_lengths);
    if (key_texts == NULL || key_lengths == NULL) {
        fprintf(stderr, "verify: out of memory\n");
        return 2;
    }
    for (i = 0; i < key_count; ++i) {
        key_texts[i] = read_text(argv[3 + i], &key_lengths[i]);
        if (key_texts[i] == NULL) {
            fprintf(stderr, "verify: %s: %s\n", argv[3 + i], strerror(errno));
            return 2;
        }
    }
    payload = fopen(payload_path, "rb");
    if (payload == NULL) {
        fprintf(stderr, "verify: %s: %s\n", payload_path, strerror(errno));
        return 2;
    }

    /* Each step runs only if every step before it succeeded; the first failure is reported. */
    file_name = strrchr(payload_path, '/') ? strrchr(payload_path, '/') + 1 : payload_path;
    status = quillgate_policy_new(&policy);
    if (status == QUILLGATE_OK)
        status = quillgate_policy_expect_file(policy, file_name, strlen(file_name));
    if (status == QUILLGATE_OK && key_count == 1) {
        status = quillgate_public_key_decode(key_texts[0], key_lengths[0], &key, &error);
    } else if (status == QUILLGATE_OK) {
        /* Set only when one text is at fault (not, say, when memory ran out). */
        size_t refused = key_count;
        status = quillgate_trusted_key_set_decode((const char *const *)key_texts, key_lengths,
                                                  key_count, &refused, &keys, &error);
        if (status != QUILLGATE_OK && refused < key_count)
            fprintf(stderr, "verify: refused key file %s\n", argv[3 + refused]);
    }
    if (status == QUILLGATE_OK)
        status = quillgate_signature_decode(signature_text, signature_length, &signature, &error);
    if (status == QUILLGATE_OK) {
        status = keys ? quillgate_trusted_key_set_verify_stream(keys, signature, &verifier, &error)
                      : quillgate_public_key_verify_stream(key, signature, &verifier, &error);
    }
    while (status == QUILLGATE_OK && (count = fread(chunk, 1, sizeof chunk, payload)) > 0)
        status = quillgate_stream_verifier_update(verifier, chunk, count);
    if (status == QUILLGATE_OK && ferror(payload)) {
        fprintf(stderr, "verify: %s: read error\n", payload_path);
        exit_status = 2;
    } else {
        if (status == QUILLGATE_OK)
            status = quillgate_stream_verifier_finalize(verifier, policy, &verified, &error);
        if (status == QUILLGATE_OK)
            status = quillgate_verified_trusted_comment(verified, &comment, &comment_length);
        if (status == QUILLGATE_OK) {
            printf("verify: verified %s with quillgate %s\n", payload_path, quillgate_version());
            /* The comment is not NUL-terminated and may hold any byte: it goes out by its length. */
            fputs("verify: trusted comment: ", stdout);
            fwrite(comment, 1, comment_length, stdout);
            putchar('\n');
            exit_status = 0;
        } else {
            exit_status = refuse(payload_path, status, error);
        }
    }

    /* The handles own copies of what they need, so the order of these calls does not matter. */
    quillgate_error_free(error);
    quillgate_verified_free(verified);
    quillgate_policy_free(policy);
    quillgate_stream_verifier_free(verifier);
    quillgate_signature_free(signature);
    quillgate_trusted_key_set_free(keys);
    quillgate_public_key_free(key);
    fclose(payload);
    for (i = 0; i < key_count; ++i) free(key_texts[i]);
    free(key_texts);
    free(key_lengths);
    free(signature_text);
    return exit_status;
}
