// Output files that appear whole or not at all: each is written to a file without a name (or,
// where the file system cannot make one, to a hidden temporary file) in its target's
// directory, synced, and only then linked or renamed into place. A failure or a signal at any
// point before that leaves nothing behind; a temporary file with a name is removed by the
// signal handler that install_cleanup_handlers sets up.
#pragma once

#include <sys/types.h>

#include <expected>
#include <span>
#include <string>

namespace quillgate::sign_tool {

// errno and what was being done, for the failure line.
struct FileError {
    int os_error;
    std::string what;  // e.g. "cannot create update.bin.sig"
};

class PendingFile {
public:
    // Writes `content` to a new temporary file beside `path`, with the permission bits `mode`
    // (0600 exactly for a secret; the umask applies to other modes), and syncs it.
    static std::expected<PendingFile, FileError> write(const std::string& path, mode_t mode,
                                                       std::span<const char> content) noexcept;
    // Puts the file in place under its path and syncs the directory. Without `replace`, fails
    // with EEXIST when the path exists, atomically (no check-then-create race).
    std::expected<void, FileError> commit(bool replace) noexcept;
    // Removes a file that commit put in place (undoing it when a later file of the same run
    // fails); only for files that did not exist before.
    void remove_committed() noexcept;

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

private:
    PendingFile() = default;
    std::string path_;
    std::string directory_;
    std::string name_;
    std::string temporary_name_;  // empty for a file without a name
    int directory_fd_ = -1;
    int fd_ = -1;
    bool committed_ = false;
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT: remove the named temporary files, put the terminal back
// as it was, and die of the signal as the default action would.
void install_cleanup_handlers() noexcept;

}  // namespace quillgate::sign_tool
