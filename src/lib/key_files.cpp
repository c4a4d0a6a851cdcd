// TrustedKeySet's loaders of the files and directories an updater or a distribution keeps its
// trusted keys in, and of several sources at once.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/key_collector.hpp"
#include "lib/key_file_access.hpp"
#include "lib/out_of_memory.hpp"
#include "quillgate/trusted_key_set.hpp"

namespace quillgate {

namespace {

using key_sets::KeyCollector;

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
    // The dot test comes first, so a file named just ".pub" is hidden. The suffix is compared by
    // case: "a.PUB" is passed over. The reasons are literals, so the returned view stays valid.
    if (name.starts_with('.')) return "hidden";
    if (!name.ends_with(KEY_FILE_SUFFIX)) return "not a .pub name";
    return {};
}

std::string file_name(std::string_view name, const std::string& path) {
    return name.empty() ? "key file " + path : std::string(name);
}

std::expected<void, Error> add_file(KeyCollector& keys, const std::string& path,
                                    std::string_view name) {
    const auto content = key_files::read_bounded(path, "key file");
    if (!content) return std::unexpected(content.error());
    // read_bounded returns the start of an oversized file without an error, so the size has to be
    // checked before the text is parsed; otherwise a cut text could be read as if it were whole.
    if (auto fits = check_size(*content, path); !fits) return fits;
    return keys.add_text(*content, file_name(name, path), path);
}

// The entries passed over, for the message when none is a key file: "a.pub~ (not a .pub
// name)".
class PassedOver {
public:
    void add(std::string_view name, std::string_view why) {
        // Counted even when not shown, since text() derives the remainder from it: after 12
        // entries it lists ten and adds " and 2 more".
        ++count_;
        if (count_ > MOST_PASSED_OVER_SHOWN) return;
        // The lead-in is written with the first entry, so that without entries text() is empty and
        // the message ends at "found none".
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

// Adds the keys of a directory's key files, and fails if it has none. The visitor's lambdas refer
// to locals of this function, which works because for_each_entry calls them only while it runs.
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
            // Messages name the entry's own path here; the name given to the source serves only
            // the message for a directory without key files.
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

// Reads the sources in order into one collector and stops at the first failure. Running out of
// memory surfaces below as an exception or as an OutOfMemory error, and both become the returned
// error, which keeps the noexcept promise.
std::expected<TrustedKeySet, Error> TrustedKeySet::load(std::span<const Source> sources) noexcept
    try {
    KeyCollector keys;
    std::optional<Error> failure;
    std::size_t text_count = 0;
    // Counted ahead so that a lone unnamed text is "key text", while with several each unnamed one
    // gets its number: two texts with a file between them are "key text 1" and "key text 2".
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
            // Any other failure goes to from_collected together with the keys gathered so far,
            // which for a failed directory include those of its files before the failing one.
            failure = added.error();
            break;
        }
    }
    return from_collected(std::move(keys), std::move(failure));
} catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
} catch (const std::length_error&) {  // more keys than a vector can hold
    return std::unexpected(out_of_memory());
}

// The path is first copied inside load, so an allocation failure there is caught too.
std::expected<TrustedKeySet, Error> TrustedKeySet::load_file(std::string_view path) noexcept {
    const Source source{Source::Kind::File, path};
    return load({&source, 1});
}

std::expected<TrustedKeySet, Error> TrustedKeySet::load_directory(std::string_view path) noexcept {
    const Source source{Source::Kind::Directory, path};
    return load({&source, 1});
}

}  // namespace quillgate
