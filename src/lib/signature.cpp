#include "lib/signature.hpp"

namespace quillgate {

// Placeholder until the container lands: refuses everything.
std::expected<Signature, Error> Signature::decode(std::string_view) {
    return std::unexpected(Error(ErrorKind::InvalidEncoding));
}

std::string_view Signature::comment_text() const noexcept {
    return std::string_view(trusted_comment_line_).substr(17);
}

}  // namespace quillgate
