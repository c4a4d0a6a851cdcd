// The test module's one addition to the shipped module's exports: bare Ed25519 verification, so
// that the JavaScript tests run the Ed25519 vector tables through the module's own curve code.
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ed25519.hpp"

extern "C" __attribute__((export_name("quillgate_test_ed25519_verify"))) int
quillgate_test_ed25519_verify(const std::uint8_t* signature, const std::uint8_t* public_key,
                              const std::uint8_t* message, std::size_t length) {
    namespace ed = quillgate::ed25519;
    return ed::verify(
               std::span<const std::uint8_t>(message, length),
               std::span<const std::uint8_t, ed::PUBLIC_KEY_BYTES>(public_key,
                                                                   ed::PUBLIC_KEY_BYTES),
               std::span<const std::uint8_t, ed::SIGNATURE_BYTES>(signature, ed::SIGNATURE_BYTES))
               ? 1
               : 0;
}
