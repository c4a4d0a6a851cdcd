#include "quillgate/trusted_key_set.hpp"

#include <algorithm>
#include <new>

#include "lib/out_of_memory.hpp"
#include "quillgate/signature.hpp"

namespace quillgate {

std::string KeySetError::debug() const {
    return key_error_ ? key_error_->debug() : std::string("DuplicateKeyId");
}

std::string KeySetError::display() const {
    std::string out = "key text " + std::to_string(index_) + ": ";
    out += key_error_ ? key_error_->display() : std::string("the key id of an earlier key text again");
    return out;
}

std::expected<TrustedKeySet, KeySetError> TrustedKeySet::decode(
    std::span<const std::string_view> key_texts) {
    TrustedKeySet set;
    std::size_t index = 0;
    // Growing the vector is the only allocation beyond PublicKey::decode's own; it is reported
    // as a failure value against the text being added, like every other failure here.
    try {
        set.keys_.reserve(key_texts.size());
        for (; index < key_texts.size(); ++index) {
            auto key = PublicKey::decode(key_texts[index]);
            if (!key) return std::unexpected(KeySetError::key_text(index, key.error()));
            if (set.find(key->key_id()) != nullptr)
                return std::unexpected(KeySetError::duplicate_key_id(index));
            set.keys_.push_back(std::move(*key));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(KeySetError::key_text(index, out_of_memory()));
    }
    return set;
}

const PublicKey* TrustedKeySet::find(const KeyId& key_id) const noexcept {
    const auto match = std::ranges::find(keys_, key_id, &PublicKey::key_id);
    return match != keys_.end() ? &*match : nullptr;
}

std::expected<StreamVerifier, Error> TrustedKeySet::verify_stream(const Signature& signature) const {
    const PublicKey* key = find(signature.key_id());
    if (key == nullptr) return std::unexpected(Error(ErrorKind::UnexpectedKeyId));
    return key->verify_stream(signature);
}

}  // namespace quillgate
