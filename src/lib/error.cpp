#include "quillgate/error.hpp"

#include <array>
#include <string_view>

namespace quillgate {

namespace {

struct KindTexts {
    std::string_view debug;
    std::string_view display;
};

// Indexed by ErrorKind, in its order. For IoError the texts are the prefixes that go before the
// carried error's own forms.
constexpr std::array<KindTexts, 7> KIND_TEXTS{{
    {"InvalidEncoding", "Invalid encoding in container data"},
    {"InvalidSignature", "The signature verification failed"},
    {"IoError", "I/O error: "},
    {"UnexpectedAlgorithm", "Unexpected signature algorithm"},
    {"UnexpectedKeyId", "The signature was created with a different key than the one provided"},
    {"UnsupportedAlgorithm", "This signature algorithm is not supported by this implementation"},
    {"UnsupportedLegacyMode", "StreamVerifier only supports non-legacy mode signatures"},
}};
static_assert(KIND_TEXTS.size() == static_cast<std::size_t>(ErrorKind::UnsupportedLegacyMode) + 1);

const KindTexts& texts_of(ErrorKind kind) noexcept {
    return KIND_TEXTS[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string Error::debug() const {
    std::string out(texts_of(kind_).debug);
    if (source_) {
        out += '(';
        out += source_->debug();
        out += ')';
    }
    return out;
}

std::string Error::display() const {
    std::string out(texts_of(kind_).display);
    if (source_) out += source_->display();
    return out;
}

}  // namespace quillgate
