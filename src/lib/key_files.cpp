// TrustedKeySet's loaders: key sets from key texts and from the files and directories an updater
// or a distribution keeps its trusted keys in.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/key_file_access.hpp"
#include "lib/key_id_hex.hpp"
#include "lib/key_text.hpp"
#include "lib/out_of_memory.hpp"
#include "quillgate/trusted_key_set.hpp"

namespace quillgate {

namespace {

constexpr std::string_view KEY_FILE_SUFFIX = ".pub";
// How many passed-over entries the message for a directory without keys names.
constexpr std::size_t MOST_PASSED_OVER_SHOWN = 10;

// A key file of at most MAX_KEY_FILE_BYTES, or the error that says it is larger.
std::expected<void, Error> check_size(const std::string& content, const std::string& path) {
    if (content.size() <= key_files::MAX_KEY_FILE_BYTES) return {};
    return std::unexpected(Error::with_message(
        ErrorKind::InvalidEncoding,
        "key file " + path + ": expected a key file of at most 1 MiB, found a larger one", path));
}

// Which name a directory's entry must have to be read as a key file, or why it is not.
std::string_view why_not_a_key_name(std::string_view name) noexcept {
    if (name.starts_with('.')) return "hidden";
    if (!name.ends_with(KEY_FILE_SUFFIX)) return "not a .pub name";
    return {};
}

// Collects the keys of the sources read, with where each came from, for the messages. The
// key ids are checked once, at the end, by sorting: O(n log n) for n keys.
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

std::string file_name(std::string_view name, const std::string& path) {
    return name.empty() ? "key file " + path : std::string(name);
}

std::expected<void, Error> add_file(KeyCollector& keys, const std::string& path,
                                    std::string_view name) {
    const auto content = key_files::read_bounded(path, "key file");
    if (!content) return std::unexpected(content.error());
    if (auto fits = check_size(*content, path); !fits) return fits;
    return keys.add_text(*content, file_name(name, path), path);
}

// The entries passed over, for the message when none is a key file: "a.pub~ (not a .pub
// name)".
class PassedOver {
public:
    void add(std::string_view name, std::string_view why) {
        ++count_;
        if (count_ > MOST_PASSED_OVER_SHOWN) return;
        text_ += text_.empty() ? "; passed over: " : ", ";
        text_ += name;
        text_ += " (";
        text_ += why;
        text_ += ')';
    }
    std::string text() const {
        if (count_ <= MOST_PASSED_OVER_SHOWN) return text_;
        return text_ + " and " + std::to_string(count_ - MOST_PASSED_OVER_SHOWN) + " more";
    }

private:
    std::size_t count_ = 0;
    std::string text_;
};

std::expected<void, Error> add_directory(KeyCollector& keys, const std::string& path,
                                         std::string_view name) {
    const std::string directory_name = name.empty() ? "key directory " + path : std::string(name);
    PassedOver passed_over;
    bool any_key_file = false;
    const key_files::DirectoryVisitor visitor{
        .why_not = why_not_a_key_name,
        .passed_over = [&passed_over](std::string_view entry_name,
                                      std::string_view why) { passed_over.add(entry_name, why); },
        .visit = [&keys, &any_key_file](const std::string& entry_path,
                                        const std::string& content) -> std::expected<void, Error> {
            if (auto fits = check_size(content, entry_path); !fits) return fits;
            if (auto added = keys.add_text(content, "key file " + entry_path, entry_path); !added)
                return added;
            any_key_file = true;
            return {};
        },
    };
    if (auto listed = key_files::for_each_entry(path, visitor); !listed) return listed;
    if (!any_key_file) {
        return std::unexpected(Error::with_message(
            ErrorKind::InvalidEncoding,
            directory_name +
                ": expected one or more key files (names ending in \".pub\"), found none" +
                passed_over.text(),
            path));
    }
    return {};
}

}  // namespace

std::expected<TrustedKeySet, Error> TrustedKeySet::load(std::span<const Source> sources) noexcept
    try {
    KeyCollector keys;
    std::optional<Error> failure;
    std::size_t text_count = 0;
    for (const Source& source : sources) text_count += source.kind == Source::Kind::Text ? 1 : 0;
    std::size_t text_index = 0;
    for (const Source& source : sources) {
        std::expected<void, Error> added;
        switch (source.kind) {
            case Source::Kind::Text: {
                ++text_index;
                std::string name(source.name);
                if (name.empty()) {
                    name = text_count > 1 ? "key text " + std::to_string(text_index) : "key text";
                }
                added = keys.add_text(source.value, std::move(name), {});
                break;
            }
            case Source::Kind::File:
                added = add_file(keys, std::string(source.value), source.name);
                break;
            case Source::Kind::Directory:
                added = add_directory(keys, std::string(source.value), source.name);
                break;
        }
        if (!added) {
            if (added.error().kind() == ErrorKind::OutOfMemory)
                return std::unexpected(added.error());
            failure = added.error();
            break;
        }
    }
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
} catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
} catch (const std::length_error&) {  // more keys than a vector can hold
    return std::unexpected(out_of_memory());
}

std::expected<TrustedKeySet, Error> TrustedKeySet::read_text(std::string_view text) noexcept {
    const Source source{Source::Kind::Text, text};
    return load({&source, 1});
}

std::expected<TrustedKeySet, Error> TrustedKeySet::load_file(std::string_view path) noexcept {
    const Source source{Source::Kind::File, path};
    return load({&source, 1});
}

std::expected<TrustedKeySet, Error> TrustedKeySet::load_directory(std::string_view path) noexcept {
    const Source source{Source::Kind::Directory, path};
    return load({&source, 1});
}

}  // namespace quillgate
