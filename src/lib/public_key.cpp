#include "lib/public_key.hpp"

namespace quillgate {

// Placeholder until the container lands: refuses everything.
std::expected<PublicKey, Error> PublicKey::decode(std::string_view) {
    return std::unexpected(Error(ErrorKind::InvalidEncoding));
}

}  // namespace quillgate
