#include "lib/stream_verifier.hpp"

namespace quillgate {

// Placeholders until the verifier lands: refuses everything.
void StreamVerifier::update(std::span<const std::uint8_t>) noexcept {}

std::expected<void, Error> StreamVerifier::finalize() {
    return std::unexpected(Error(ErrorKind::InvalidSignature));
}

}  // namespace quillgate
