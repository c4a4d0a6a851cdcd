// SecretKey::decode on any text, with the passphrase "pw": it never crashes, and what it accepts
// is a key that its own encoders write back as files that decode to the same key. A file that
// decodes needs a passphrase exactly when is_encrypted says so, and a text that fails is_encrypted
// fails decode with the same kind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_target.hpp"
#include "quillgate/sign.hpp"
#include "sign/secret_key_test_access.hpp"

namespace {

using namespace quillgate::fuzz;
using quillgate::SecretKey;
using quillgate::SignErrorKind;
using quillgate::sign_detail::SecretKeyTestAccess;

void require_same_key(const SecretKey& a, const SecretKey& b, const char* property) {
    require(a.key_id() == b.key_id() && a.public_key() == b.public_key(), property);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text({data, size});
    const auto encrypted = SecretKey::is_encrypted(text);
    const auto key = SecretKey::decode(text, "pw");
    if (!encrypted) {
        require(!key && key.error() == encrypted.error(), "is_encrypted and decode refuse alike");
        return 0;
    }
    if (!key) {
        // An intact file fails only for the passphrase (or the KDF's memory), or for a public key
        // that is not the seed's, which only decryption shows.
        const auto kind = key.error().kind();
        require(kind == SignErrorKind::InvalidEncoding ||
                    (*encrypted && (kind == SignErrorKind::WrongPassphrase ||
                                    kind == SignErrorKind::OutOfMemory)),
                "an intact file fails only for its passphrase or its public key");
        return 0;
    }
    const auto plain = key->encode_unencrypted("fuzz");
    require(plain.has_value(), "an accepted key encodes");
    const auto again = SecretKey::decode(plain->text(), "");
    require(again.has_value(), "an encoded key decodes");
    require_same_key(*key, *again, "encode then decode keeps the key");
    const auto sealed =
        SecretKeyTestAccess::encode(*key, "other", "fuzz", quillgate::sign_detail::TEST_KDF_COST);
    require(sealed.has_value(), "an accepted key encodes encrypted");
    const auto opened = SecretKey::decode(sealed->text(), "other");
    require(opened.has_value(), "an encrypted key opens with its passphrase");
    require_same_key(*key, *opened, "encrypt then decrypt keeps the key");
    return 0;
}
