#include "quillgate/trusted_key_set.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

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
    // Reserving the two vectors is the only allocation beyond PublicKey::decode's own. Running
    // out of memory is no text's fault, so it carries no index, whichever call ran out.
    try {
        set.keys_.reserve(key_texts.size());
        set.by_key_id_.reserve(key_texts.size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(KeySetError(out_of_memory(), std::nullopt));
    } catch (const std::length_error&) {  // more keys than a vector can hold
        return std::unexpected(KeySetError(out_of_memory(), std::nullopt));
    }

    std::optional<KeySetError> undecodable;
    for (std::size_t index = 0; index < key_texts.size(); ++index) {
        auto key = PublicKey::decode(key_texts[index]);
        if (!key) {
            const bool text_at_fault = key.error().kind() != ErrorKind::OutOfMemory;
            undecodable.emplace(key.error(), text_at_fault ? std::optional(index) : std::nullopt);
            break;
        }
        set.keys_.push_back(std::move(*key));  // within the reserved capacity: no allocation
    }

    // Sorted by key id, and by position among equal ids, every key but the first of a run of
    // equal ids repeats the id of an earlier text. The earliest of those is the text that a
    // check in input order would refuse first; it comes before the undecodable text, if any,
    // since only the texts before that one were decoded. O(n log n) for n texts.
    std::vector<std::size_t>& order = set.by_key_id_;
    order.resize(set.keys_.size());  // within the reserved capacity: no allocation
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto id_of = [&set](std::size_t i) -> const KeyId& { return set.keys_[i].key_id(); };
    std::ranges::sort(order, [&id_of](std::size_t a, std::size_t b) {
        return id_of(a) != id_of(b) ? id_of(a) < id_of(b) : a < b;
    });
    std::optional<std::size_t> first_repeat;
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (id_of(order[i]) == id_of(order[i - 1]) && (!first_repeat || order[i] < *first_repeat))
            first_repeat = order[i];
    }
    if (first_repeat) {
        return std::unexpected(KeySetError(Error(ErrorKind::DuplicateKeyId), *first_repeat));
    }
    if (undecodable) return std::unexpected(std::move(*undecodable));
    return set;
}

// A binary search over the positions ordered by key id, among which no id repeats.
const PublicKey* TrustedKeySet::find(const KeyId& key_id) const noexcept {
    const auto match = std::ranges::lower_bound(
        by_key_id_, key_id, std::less{},
        [this](std::size_t i) -> const KeyId& { return keys_[i].key_id(); });
    if (match == by_key_id_.end() || keys_[*match].key_id() != key_id) return nullptr;
    return &keys_[*match];
}

std::expected<StreamVerifier, Error> TrustedKeySet::verify_stream(
    const Signature& signature) const noexcept {
    const PublicKey* key = find(signature.key_id());
    if (key == nullptr) return std::unexpected(Error(ErrorKind::UnexpectedKeyId));
    return key->verify_stream(signature);
}

}  // namespace quillgate
