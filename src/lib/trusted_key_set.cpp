#include "quillgate/trusted_key_set.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include "lib/key_collector.hpp"
#include "lib/key_id_hex.hpp"
#include "lib/out_of_memory.hpp"
#include "quillgate/signature.hpp"

namespace quillgate {

namespace {

// How many of a set's key ids a message shows: a set of thousands is named by its size.
constexpr std::size_t MOST_IDS_SHOWN = 8;

// UnexpectedKeyId naming the signature's key id and the set's; the bare kind when memory for
// the message runs out, so that the verdict's kind never depends on memory.
Error unknown_key_id(const KeyId& found, std::span<const PublicKey> keys) noexcept try {
    std::string expected;
    if (keys.empty()) {
        expected = "expected a key of the set, which is empty";
    } else if (keys.size() == 1) {
        expected = "expected key id " + key_id_hex(keys[0].key_id());
    } else {
        expected = "expected one of the " + std::to_string(keys.size()) + " trusted key ids ";
        for (std::size_t i = 0; i < keys.size() && i < MOST_IDS_SHOWN; ++i) {
            expected += (i == 0 ? "" : ", ") + key_id_hex(keys[i].key_id());
        }
        if (keys.size() > MOST_IDS_SHOWN) expected += ", ...";
    }
    const Error error = Error::with_message(
        ErrorKind::UnexpectedKeyId, std::string(Error(ErrorKind::UnexpectedKeyId).message()) +
                                        ": " + expected + ", found " + key_id_hex(found));
    return error.kind() == ErrorKind::UnexpectedKeyId ? error : Error(ErrorKind::UnexpectedKeyId);
} catch (const std::bad_alloc&) {
    return Error(ErrorKind::UnexpectedKeyId);
}

}  // namespace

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

    if (const auto repeat = set.index_key_ids()) {
        return std::unexpected(KeySetError(Error(ErrorKind::DuplicateKeyId), repeat->first));
    }
    if (undecodable) return std::unexpected(std::move(*undecodable));
    return set;
}

std::expected<TrustedKeySet, Error> TrustedKeySet::read_text(std::string_view text) noexcept try {
    key_sets::KeyCollector keys;
    std::optional<Error> failure;
    if (auto added = keys.add_text(text, "key text", {}); !added) {
        if (added.error().kind() == ErrorKind::OutOfMemory) return std::unexpected(added.error());
        failure = added.error();
    }
    return from_collected(std::move(keys), std::move(failure));
} catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
} catch (const std::length_error&) {  // more keys than a vector can hold
    return std::unexpected(out_of_memory());
}

std::expected<TrustedKeySet, Error> TrustedKeySet::from_collected(key_sets::KeyCollector&& keys,
                                                                  std::optional<Error> failure) {
    // A key id found twice before the point of the failure that stopped the reading is the
    // first fault, as a check in reading order would find it.
    TrustedKeySet set;
    set.keys_ = std::move(keys).take_keys();
    set.by_key_id_.reserve(set.keys_.size());
    if (const auto repeat = set.index_key_ids()) {
        return std::unexpected(
            keys.duplicate(repeat->first, repeat->second, set.keys_[repeat->first].key_id()));
    }
    if (failure) return std::unexpected(std::move(*failure));
    return set;
}

// Sorted by key id, and by position among equal ids, every key but the first of a run of equal
// ids repeats the id of an earlier key. The earliest of those is the key that a check in input
// order would refuse first.
std::optional<std::pair<std::size_t, std::size_t>> TrustedKeySet::index_key_ids() {
    std::vector<std::size_t>& order = by_key_id_;
    order.resize(keys_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto id_of = [this](std::size_t i) -> const KeyId& { return keys_[i].key_id(); };
    std::ranges::sort(order, [&id_of](std::size_t a, std::size_t b) {
        return id_of(a) != id_of(b) ? id_of(a) < id_of(b) : a < b;
    });
    std::optional<std::pair<std::size_t, std::size_t>> first_repeat;
    std::size_t run_start = 0;
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (id_of(order[i]) != id_of(order[i - 1])) {
            run_start = i;
            continue;
        }
        if (!first_repeat || order[i] < first_repeat->first)
            first_repeat.emplace(order[i], order[run_start]);
    }
    return first_repeat;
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
    if (key == nullptr) return std::unexpected(unknown_key_id(signature.key_id(), keys_));
    return key->verify_stream(signature);
}

}  // namespace quillgate
