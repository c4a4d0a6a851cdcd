// A whole process that only verifies the RFC 8032 TEST 3 signature twice with libsodium, as the
// tool verifies two signatures per run: next to a static no-op, the least that two
// verifications at libsodium's speed add to starting a program. Built statically by
// bench-tool.sh. Exit status 0 when both verify.
#include <sodium.h>

#include "rfc8032_test3.h"

int main(void) {
    int failed = 0;
    for (int i = 0; i < 2; ++i) {
        failed |= crypto_sign_verify_detached(TEST3_SIGNATURE, TEST3_MESSAGE, sizeof TEST3_MESSAGE,
                                              TEST3_PUBLIC_KEY);
    }
    return failed != 0;
}
