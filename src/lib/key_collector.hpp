// The reading of key texts into a TrustedKeySet, shared by TrustedKeySet::read_text (built
// everywhere) and the key-file loaders (built where there is a file system): the keys of the
// sources read, with where each came from, for the messages. The key ids are checked once, at
// the end, by sorting: O(n log n) for n keys.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/key_id_hex.hpp"
#include "lib/key_text.hpp"
#include "lib/out_of_memory.hpp"
#include "quillgate/error.hpp"
#include "quillgate/public_key.hpp"

namespace quillgate::key_sets {

class KeyCollector {
public:
    // Adds the keys of `text`; `name` says in messages where it came from ("key file a.pub"),
    // and `path` is the file's, if it came from one.
    std::expected<void, Error> add_text(std::string_view text, std::string name, std::string path) {
        auto found = key_text::read_keys(text);
        if (!found) {
            const key_text::Refusal& refusal = found.error();
            if (refusal.kind == ErrorKind::OutOfMemory) return std::unexpected(out_of_memory());
            const std::string where =
                refusal.line == 0 ? name : name + " line " + std::to_string(refusal.line);
            return std::unexpected(
                Error::with_message(refusal.kind, where + ": " + refusal.why, path));
        }
        const std::size_t source = sources_.size();
        sources_.push_back({std::move(name), std::move(path)});
        keys_.reserve(keys_.size() + found->size());
        origins_.reserve(origins_.size() + found->size());
        for (key_text::FoundKey& key : *found) {
            keys_.push_back(std::move(key.key));
            origins_.push_back({source, key.line});
        }
        return {};
    }

    std::vector<PublicKey> take_keys() && { return std::move(keys_); }

    // DuplicateKeyId for the key added at position `later`, whose id the key at `earlier` has.
    Error duplicate(std::size_t later, std::size_t earlier, const KeyId& key_id) const {
        return Error::with_message(
            ErrorKind::DuplicateKeyId,
            describe(origins_[later]) + ": expected a key id not trusted yet, found " +
                key_id_hex(key_id) + ", the key id of " + describe(origins_[earlier]),
            sources_[origins_[later].source].path);
    }

private:
    struct Source {
        std::string name;
        std::string path;
    };
    struct Origin {
        std::size_t source = 0;
        std::size_t line = 0;
    };

    std::string describe(const Origin& origin) const {
        return sources_[origin.source].name + " line " + std::to_string(origin.line);
    }

    std::vector<Source> sources_;
    std::vector<PublicKey> keys_;
    std::vector<Origin> origins_;
};

}  // namespace quillgate::key_sets
