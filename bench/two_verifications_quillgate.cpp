// The same two verifications as two_verifications_libsodium.c with this project's Ed25519,
// the key prepared once as the stream verifier does. Built statically by bench-tool.sh.
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/ed25519.hpp"
#include "rfc8032_test3.h"

int main() {
    namespace ed25519 = quillgate::ed25519;
    const std::optional<ed25519::PreparedKey> key = ed25519::prepare_key(TEST3_PUBLIC_KEY);
    if (!key) return 1;
    bool verified = true;
    for (int i = 0; i < 2; ++i) verified &= ed25519::verify(TEST3_MESSAGE, *key, TEST3_SIGNATURE);
    return verified ? 0 : 1;
}
