// --output DEST: the payload is copied, as it is read, to a temporary file beside DEST, and the
// copy replaces DEST only once the verdict and the policy allow it. DEST is never seen half
// written, and on every failure it is left as it was and the temporary file is removed. The
// --state file is written the same way. At most two outputs are pending at once.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "verify/failure.hpp"
#include "verify/files.hpp"

namespace quillgate::verify {

class AtomicOutput {
public:
    // Creates the temporary file in DEST's directory (so that the rename cannot cross file
    // systems), with DEST's permissions if DEST exists, else 0666 less the umask. Until the
    // output is installed or destroyed, the signals that end the process by default (SIGINT,
    // SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF) remove the
    // temporary file before they end it.
    // `label` names the output in messages ("--output", "--state").
    static std::expected<AtomicOutput, Failure> create(const std::string& destination,
                                                       std::string_view label = "--output");

    AtomicOutput(AtomicOutput&& other) noexcept;
    AtomicOutput& operator=(AtomicOutput&&) = delete;
    // Removes the temporary file unless the output was committed.
    ~AtomicOutput();

    // Appends the next bytes of the payload. A failure (a full disk, the file size limit) leaves
    // the output to be destroyed.
    std::expected<void, Failure> write(std::span<const std::uint8_t> bytes);

    // Syncs the copy to the disk and opens DEST's directory: everything that can fail before
    // the rename. A failure leaves the output to be destroyed, DEST as it was.
    std::expected<void, Failure> prepare();

    // After prepare(): renames the copy onto DEST and syncs DEST's directory, so that after a
    // crash DEST is either the old file or the whole new one. Only a failed rename leaves DEST
    // as it was; a failed directory sync comes after DEST was replaced, and its message says so.
    std::expected<void, Failure> install();

private:
    AtomicOutput(std::string label, std::string destination, std::string temporary,
                 std::string directory, FileDescriptor file, std::size_t slot) noexcept;
    Failure io_failure(const std::string& what, int code) const;

    std::string label_;
    std::string destination_;
    std::string temporary_;  // empty once renamed or removed
    std::string directory_;
    FileDescriptor file_;
    FileDescriptor directory_file_;  // DEST's directory, open from prepare() on
    std::size_t slot_;  // the signal handler's entry for the temporary file
};

}  // namespace quillgate::verify
