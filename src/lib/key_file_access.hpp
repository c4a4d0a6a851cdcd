// The operating system's side of TrustedKeySet::load_file and ::load_directory: reading one key
// file, and the regular files of a key directory. One implementation file per platform; the
// parsing of what they read is the same everywhere. Internal: not installed.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "quillgate/error.hpp"

namespace quillgate::key_files {

// Key files are a few hundred bytes; the bound keeps a wrong path (a device, a huge file) from
// being read whole into memory.
inline constexpr std::size_t MAX_KEY_FILE_BYTES = 1 << 20;

// The file's content, read to its end or to one byte past MAX_KEY_FILE_BYTES, whichever comes
// first, so that the caller can tell a file that is too large. Error::io (with `what` as the
// file's description) when the file cannot be opened or read.
std::expected<std::string, Error> read_bounded(const std::string& path, std::string_view what);

// What a directory's listing does with each entry.
struct DirectoryVisitor {
    // Empty for a name to read, else why the entry is passed over ("hidden").
    std::function<std::string_view(std::string_view name)> why_not;
    // Told of every entry passed over: by its name, or as "not a regular file".
    std::function<void(std::string_view name, std::string_view why)> passed_over;
    // Given each regular file's path (the directory's path, a separator, the name) and content.
    std::function<std::expected<void, Error>(const std::string& path, const std::string& content)>
        visit;
};

// Lists the directory and hands its entries to `visitor` in byte order of the names (so that
// the set and the first error found are the same on every system and every run), symbolic
// links followed. Stops at the first error, its own (Error::io) or the visitor's. Each content
// is bounded as by read_bounded.
std::expected<void, Error> for_each_entry(const std::string& directory,
                                          const DirectoryVisitor& visitor);

}  // namespace quillgate::key_files
