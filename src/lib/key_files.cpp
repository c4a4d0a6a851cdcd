// TrustedKeySet::load_file and ::load_directory: key sets from the files an updater or a
// distribution keeps its trusted keys in.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base64/base64.hpp"
#include "lib/container_text.hpp"
#include "lib/key_id_hex.hpp"
#include "quillgate/trusted_key_set.hpp"

namespace quillgate {

namespace {

// Key files are a few hundred bytes; the bound keeps a wrong path (a device, a huge file) from
// being read whole into memory.
constexpr std::size_t MAX_KEY_FILE_BYTES = 1 << 20;
constexpr std::string_view PLAIN_KEY_START = "untrusted comment:";
// The column at which common Base64 encoders wrap their output by default.
constexpr std::size_t WRAP_COLUMN = 76;
// The decoded key line alone: algorithm, key id and Ed25519 key.
constexpr std::size_t BARE_KEY_LINE_BYTES = 42;

class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

// Where a key came from, for the messages: "key file /etc/k/a.pub line 3".
struct Origin {
    std::string path;
    std::size_t line = 0;

    std::string describe() const { return "key file " + path + " line " + std::to_string(line); }
};

// A key text found in a file, and where it starts.
struct FoundKey {
    std::string text;
    Origin origin;
    // Given as Base64 on a line exactly as long as the lines of a wrapped encoding: a text that
    // then does not decode is most likely the first piece of a wrapped key.
    bool at_wrap_column = false;
};

bool is_blank(std::string_view line) noexcept {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string_view trimmed(std::string_view line) noexcept {
    const std::size_t first = line.find_first_not_of(" \t\r");
    const std::size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

// Reads the whole of an open file. `fd` may be a pipe: the size is learnt by reading.
std::expected<std::string, Error> read_all(int fd, const std::string& path) {
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::io(errno, path, "key file"));
        }
        if (count == 0) return content;
        if (content.size() + static_cast<std::size_t>(count) > MAX_KEY_FILE_BYTES) {
            return std::unexpected(Error::with_message(
                ErrorKind::InvalidEncoding,
                "key file " + path + ": expected a key file of at most 1 MiB, found a larger one",
                path));
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

// `why` follows "key file PATH line N: ".
Error key_error(ErrorKind kind, const Origin& origin, std::string_view why) noexcept try {
    return Error::with_message(kind, origin.describe() + ": " + std::string(why), origin.path);
} catch (const std::bad_alloc&) {
    return Error(ErrorKind::OutOfMemory);
}

// A line that is not a plain key's first line: the Base64 of a whole key text, alone on its line.
std::expected<std::string, Error> decoded_key_text(std::string_view line, const Origin& origin) {
    const std::string_view encoded = trimmed(line);
    const auto decoded = base64::Base64::decode_to_vec(encoded);
    if (!decoded) {
        return std::unexpected(key_error(ErrorKind::InvalidEncoding, origin,
                                         "expected a line starting \"untrusted comment:\" or the "
                                         "Base64 of a whole key text, found neither"));
    }
    if (decoded->size() == BARE_KEY_LINE_BYTES) {
        return std::unexpected(key_error(
            ErrorKind::InvalidEncoding, origin,
            "expected a whole key text, found a key line alone: give its \"untrusted comment:\" "
            "line before it, or the Base64 of both lines"));
    }
    return std::string(decoded->begin(), decoded->end());
}

// Cuts a key file into its key texts: each either the plain two-line text (which starts with
// "untrusted comment:", a line that is never Base64) or the Base64 of such a text on one line.
// Blank lines between keys are skipped. A file without any key is malformed: an empty file in a
// key directory is more likely a mistake than a wish to trust nothing more.
std::expected<std::vector<FoundKey>, Error> key_texts(std::string_view content,
                                                      const std::string& path) {
    std::vector<FoundKey> found;
    LineReader lines(content);
    std::size_t number = 0;
    while (const auto line = lines.next_line()) {
        ++number;
        if (is_blank(*line)) continue;
        Origin origin{path, number};
        if (line->starts_with(PLAIN_KEY_START)) {
            const auto key_line = lines.next_line();
            ++number;
            if (!key_line || is_blank(*key_line)) {
                return std::unexpected(
                    key_error(ErrorKind::InvalidEncoding, origin,
                              "expected the key line after the untrusted comment, found none"));
            }
            found.push_back(
                {std::string(*line) + '\n' + std::string(*key_line), std::move(origin), false});
            continue;
        }
        auto text = decoded_key_text(*line, origin);
        if (!text) return std::unexpected(text.error());
        const bool at_wrap_column = trimmed(*line).size() == WRAP_COLUMN;
        found.push_back({std::move(*text), std::move(origin), at_wrap_column});
    }
    if (found.empty()) {
        return std::unexpected(Error::with_message(
            ErrorKind::InvalidEncoding,
            "key file " + path + ": expected one or more public keys, found none", path));
    }
    return found;
}

// Collects the keys of the files read, checking each key, and its key id against those before.
class KeyCollector {
public:
    std::expected<void, Error> add_file(std::string_view content, const std::string& path) {
        auto texts = key_texts(content, path);
        if (!texts) return std::unexpected(texts.error());
        for (FoundKey& found : *texts) {
            const auto key = PublicKey::decode(found.text);
            if (!key) {
                const Error& refused = key.error();
                if (refused.kind() == ErrorKind::OutOfMemory) return std::unexpected(refused);
                if (found.at_wrap_column) {
                    return std::unexpected(key_error(
                        refused.kind(), found.origin,
                        "expected a key text's Base64 on one line, found Base64 wrapped at 76 "
                        "columns (encode it with base64 -w0)"));
                }
                return std::unexpected(key_error(refused.kind(), found.origin, refused.message()));
            }
            const auto earlier = std::ranges::find(ids_, key->key_id());
            if (earlier != ids_.end()) {
                const Origin& first = origins_[static_cast<std::size_t>(earlier - ids_.begin())];
                return std::unexpected(key_error(ErrorKind::DuplicateKeyId, found.origin,
                                                 "expected a key id not trusted yet, found " +
                                                     key_id_hex(key->key_id()) +
                                                     ", the key id of " + first.describe()));
            }
            ids_.push_back(key->key_id());
            origins_.push_back(std::move(found.origin));
            texts_.push_back(std::move(found.text));
        }
        return {};
    }

    bool empty() const noexcept { return texts_.empty(); }

    // Every key is known to decode and the key ids to differ, so only memory can run out here.
    std::expected<TrustedKeySet, Error> finish() const {
        const std::vector<std::string_view> views(texts_.begin(), texts_.end());
        auto set = TrustedKeySet::decode(views);
        if (!set) return std::unexpected(set.error().error());
        return std::move(*set);
    }

private:
    std::vector<KeyId> ids_;
    std::vector<Origin> origins_;
    std::vector<std::string> texts_;
};

}  // namespace

std::expected<TrustedKeySet, Error> TrustedKeySet::load_file(std::string_view path_text) noexcept
    try {
    const std::string path(path_text);
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(Error::io(errno, path, "key file"));
    const auto content = read_all(file.get(), path);
    if (!content) return std::unexpected(content.error());
    KeyCollector keys;
    if (auto added = keys.add_file(*content, path); !added) return std::unexpected(added.error());
    return keys.finish();
} catch (const std::bad_alloc&) {
    return std::unexpected(Error(ErrorKind::OutOfMemory));
}

// Every regular file of the directory is a key file, symbolic links followed; subdirectories and
// other entries are passed over. The names are taken in byte order, so that the set and the first
// error found are the same on every system and every run.
std::expected<TrustedKeySet, Error> TrustedKeySet::load_directory(
    std::string_view path_text) noexcept try {
    const std::string path(path_text);
    const Descriptor directory_fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory_fd.get() < 0) return std::unexpected(Error::io(errno, path, "key directory"));
    // The stream reads its own descriptor, so the one above stays usable for openat.
    const int listing_fd = ::dup(directory_fd.get());
    if (listing_fd < 0) return std::unexpected(Error::io(errno, path, "key directory"));
    const std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(listing_fd));
    if (!listing) {
        const int error = errno;
        ::close(listing_fd);
        return std::unexpected(Error::io(error, path, "key directory"));
    }

    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(Error::io(errno, path, "key directory"));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    std::ranges::sort(names);

    const std::string prefix = path.ends_with('/') ? path : path + '/';
    KeyCollector keys;
    for (const std::string& name : names) {
        const std::string entry_path = prefix + name;
        // O_NONBLOCK: opening a FIFO must not wait for a writer; it is passed over below.
        const Descriptor file(
            ::openat(directory_fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (file.get() < 0) {
            // A subdirectory may refuse to open for reading; it would be passed over anyway.
            if (errno == EISDIR) continue;
            return std::unexpected(Error::io(errno, entry_path, "key file"));
        }
        struct stat status{};
        if (::fstat(file.get(), &status) != 0) {
            return std::unexpected(Error::io(errno, entry_path, "key file"));
        }
        if (!S_ISREG(status.st_mode)) continue;
        const auto content = read_all(file.get(), entry_path);
        if (!content) return std::unexpected(content.error());
        if (auto added = keys.add_file(*content, entry_path); !added) {
            return std::unexpected(added.error());
        }
    }
    if (keys.empty()) {
        return std::unexpected(Error::with_message(
            ErrorKind::InvalidEncoding,
            "key directory " + path + ": expected one or more key files, found none", path));
    }
    return keys.finish();
} catch (const std::bad_alloc&) {
    return std::unexpected(Error(ErrorKind::OutOfMemory));
}

}  // namespace quillgate
