#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "lib/key_file_access.hpp"

namespace quillgate::key_files {

namespace {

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

// Reads an open file to its end or one byte past the bound. `fd` may be a pipe: the size is
// learnt by reading.
std::expected<std::string, Error> read_open(int fd, const std::string& path) {
    std::string content;
    char buffer[16384];
    while (content.size() <= MAX_KEY_FILE_BYTES) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(Error::io(errno, path, "key file"));
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

}  // namespace

std::expected<std::string, Error> read_bounded(const std::string& path, std::string_view what) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(Error::io(errno, path, what));
    return read_open(file.get(), path);
}

std::expected<void, Error> for_each_entry(const std::string& path,
                                          const DirectoryVisitor& visitor) {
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
        const std::string_view entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
    }
    std::ranges::sort(names);

    const std::string prefix = path.ends_with('/') ? path : path + '/';
    for (const std::string& entry_name : names) {
        if (const std::string_view why = visitor.why_not(entry_name); !why.empty()) {
            visitor.passed_over(entry_name, why);
            continue;
        }
        const std::string entry_path = prefix + entry_name;
        // The type is learnt before the entry is opened: opening a socket fails, and opening a
        // FIFO would wait for a writer.
        struct stat status{};
        if (::fstatat(directory_fd.get(), entry_name.c_str(), &status, 0) != 0) {
            return std::unexpected(Error::io(errno, entry_path, "key file"));
        }
        if (!S_ISREG(status.st_mode)) {
            visitor.passed_over(entry_name, "not a regular file");
            continue;
        }
        // O_NONBLOCK: should the entry have been replaced by a FIFO since, opening it must not
        // wait for a writer; it is passed over below.
        const Descriptor file(
            ::openat(directory_fd.get(), entry_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (file.get() < 0) return std::unexpected(Error::io(errno, entry_path, "key file"));
        if (::fstat(file.get(), &status) != 0) {
            return std::unexpected(Error::io(errno, entry_path, "key file"));
        }
        if (!S_ISREG(status.st_mode)) {
            visitor.passed_over(entry_name, "not a regular file");
            continue;
        }
        const auto content = read_open(file.get(), entry_path);
        if (!content) return std::unexpected(content.error());
        if (auto visited = visitor.visit(entry_path, *content); !visited) return visited;
    }
    return {};
}

}  // namespace quillgate::key_files
