#include "quillgate/trusted_key_set.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "lib/out_of_memory.hpp"
#include "quillgate/signature.hpp"

namespace quillgate {

std::string KeySetError::message() const {
    if (!index_) return error_.message();
    return "key text " + std::to_string(*index_) + ": " + error_.message();
}

std::expected<TrustedKeySet, KeySetError> TrustedKeySet::decode(
    std::span<const std::string_view> key_texts) noexcept {
    TrustedKeySet set;
    // Growing the vector is the only allocation beyond PublicKey::decode's own. Running out of
    // memory is no text's fault, so it carries no index, whichever call ran out.
    try {
        set.keys_.reserve(key_texts.size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(KeySetError(out_of_memory(), std::nullopt));
    } catch (const std::length_error&) {  // more keys than a vector can hold
        return std::unexpected(KeySetError(out_of_memory(), std::nullopt));
    }
    for (std::size_t index = 0; index < key_texts.size(); ++index) {
        auto key = PublicKey::decode(key_texts[index]);
        if (!key) {
            const bool text_at_fault = key.error().kind() != ErrorKind::OutOfMemory;
            return std::unexpected(
                KeySetError(key.error(), text_at_fault ? std::optional(index) : std::nullopt));
        }
        if (set.find(key->key_id()) != nullptr) {
            return std::unexpected(KeySetError(Error(ErrorKind::DuplicateKeyId), index));
        }
        set.keys_.push_back(std::move(*key));  // within the reserved capacity: no allocation
    }
    return set;
}

const PublicKey* TrustedKeySet::find(const KeyId& key_id) const noexcept {
    const auto match = std::ranges::find(keys_, key_id, &PublicKey::key_id);
    return match != keys_.end() ? &*match : nullptr;
}

std::expected<StreamVerifier, Error> TrustedKeySet::verify_stream(
    const Signature& signature) const noexcept {
    const PublicKey* key = find(signature.key_id());
    if (key == nullptr) return std::unexpected(Error(ErrorKind::UnexpectedKeyId));
    return key->verify_stream(signature);
}

}  // namespace quillgate
