/*
 * Turns a passphrase source into a filled guarded buffer or a failure that carries its message and
 * says whether it is a usage error. The dispatcher at the end picks the source: a descriptor, a
 * file and the terminal share one byte-by-byte line reader, while an environment variable is
 * measured and copied whole. The terminal path also saves the settings and publishes its
 * descriptor in two globals, which the signal handler reads to undo the echo change if a signal
 * arrives during the prompt.
 */
#include "sign/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quillgate::sign_tool {

namespace {

// The terminal whose echo a prompt turned off, for the signal handler to turn it on again.
volatile sig_atomic_t echo_off_fd = -1;
// Meaningful only while echo_off_fd is not negative, so it must be filled before that descriptor
// is published.
struct termios saved_terminal;

}  // namespace

// Calls only tcsetattr and write, which POSIX allows in a signal handler. Without a prompt in
// progress echo_off_fd is -1 and nothing happens.
void restore_terminal_from_signal_handler() noexcept {
    if (echo_off_fd >= 0) {
        tcsetattr(echo_off_fd, TCSAFLUSH, &saved_terminal);
        (void)!::write(echo_off_fd, "\n", 1);
    }
}

// One byte more than the longest passphrase, to tell "too long" from "just fits".
Passphrase::Passphrase() noexcept : bytes_(static_cast<char*>(sodium_malloc(MAX_LENGTH + 1))) {}
// The source is left with null and length 0, so the buffer has one owner and is freed once;
// sodium_free ignores null.
Passphrase::Passphrase(Passphrase&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), length_(std::exchange(other.length_, 0)) {}
Passphrase::~Passphrase() { sodium_free(bytes_); }
// Lengths are compared first, which keeps sodium_memcmp inside both filled parts; the bytes are
// then compared in constant time.
bool Passphrase::operator==(const Passphrase& other) const noexcept {
    return length_ == other.length_ && sodium_memcmp(bytes_, other.bytes_, length_) == 0;
}

struct PassphraseReader {
    // Reads up to the first line feed or the end, one byte at a time so that nothing behind the
    // line is consumed from a shared descriptor. A carriage return before the line feed goes.
    static std::expected<Passphrase, PassphraseFailure> read_line(int fd, const std::string& from) {
        Passphrase passphrase;
        if (!passphrase.allocated())
            return std::unexpected(PassphraseFailure{false, "out of memory"});
        for (;;) {
            char c;
            const ssize_t count = ::read(fd, &c, 1);
            // A signal whose handler returns must not end the prompt or lose the bytes already
            // read.
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                return std::unexpected(PassphraseFailure{
                    false,
                    "cannot read the passphrase from " + from + ": " + std::strerror(errno)});
            }
            // At the end of input c was never written, so count is tested first. Empty input gives
            // an empty passphrase, not a failure.
            if (count == 0 || c == '\n') break;
            // Tested before storing: 1024 bytes and then a line feed pass, a 1025th byte fails.
            if (passphrase.length_ == Passphrase::MAX_LENGTH) {
                return std::unexpected(PassphraseFailure{
                    false, "the passphrase from " + from + " is longer than " +
                               std::to_string(Passphrase::MAX_LENGTH) + " bytes"});
            }
            passphrase.bytes_[passphrase.length_++] = c;
        }
        // Also applies when the input ended without a line feed. Only one carriage return goes:
        // "ab\r\r\n" keeps the first.
        if (passphrase.length_ > 0 && passphrase.bytes_[passphrase.length_ - 1] == '\r')
            --passphrase.length_;
        return passphrase;
    }

    static std::expected<Passphrase, PassphraseFailure> from_environment(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            return std::unexpected(
                PassphraseFailure{true, "the environment variable " + name + " is not set"});
        }
        Passphrase passphrase;
        if (!passphrase.allocated())
            return std::unexpected(PassphraseFailure{false, "out of memory"});
        // One final line end is dropped, as the other sources drop theirs: a variable filled
        // from a file or a command's output often ends in one.
        std::size_t length = std::strlen(value);
        if (length > 0 && value[length - 1] == '\n') {
            --length;
            if (length > 0 && value[length - 1] == '\r') --length;
        }
        // Measured after the line end is dropped, and before the copy, which it keeps within the
        // buffer.
        if (length > Passphrase::MAX_LENGTH) {
            return std::unexpected(
                PassphraseFailure{false, "the passphrase in " + name + " is longer than " +
                                             std::to_string(Passphrase::MAX_LENGTH) + " bytes"});
        }
        std::memcpy(passphrase.bytes_, value, length);
        passphrase.length_ = length;
        return passphrase;
    }
};

std::expected<Passphrase, PassphraseFailure> read_passphrase(const PassphraseSource& source,
                                                             std::string_view prompt) {
    switch (source.kind) {
        case SourceKind::Environment: return PassphraseReader::from_environment(source.argument);
        case SourceKind::Descriptor: {
            int fd = -1;
            const auto& text = source.argument;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
            // The whole text must be a number: "3" passes, while "3x" stops early, "" does not
            // parse and "-1" is negative.
            if (error != std::errc() || end != text.data() + text.size() || fd < 0) {
                return std::unexpected(PassphraseFailure{
                    true, "--passphrase-fd takes a descriptor number, not '" + text + "'"});
            }
            // The descriptor stays open, since it was opened elsewhere; a later call on it
            // continues with the next line.
            return PassphraseReader::read_line(fd, "descriptor " + text);
        }
        case SourceKind::File: {
            const int fd = ::open(source.argument.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) {
                return std::unexpected(PassphraseFailure{false, "cannot open the passphrase file " +
                                                                    source.argument + ": " +
                                                                    std::strerror(errno)});
            }
            auto passphrase = PassphraseReader::read_line(fd, source.argument);
            ::close(fd);
            return passphrase;
        }
        case SourceKind::Terminal: break;
    }

    // Opened directly, so the prompt works even when standard input or output is redirected.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return std::unexpected(PassphraseFailure{
            true,
            "no terminal to ask for the passphrase; give it with --passphrase-fd, --passphrase-file or "
            "--passphrase-env"});
    }
    struct termios quiet;
    const bool is_terminal = tcgetattr(tty, &saved_terminal) == 0;
    if (is_terminal) {
        quiet = saved_terminal;
        // Line editing and signal keys stay on, as ICANON and ISIG are untouched. With ECHONL off
        // the typed Enter is not shown, hence the newline written after reading.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        // Published before echo goes off: a signal between the two steps merely restores unchanged
        // settings, whereas the reverse order could leave the terminal silent.
        echo_off_fd = tty;
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    (void)!::write(tty, prompt.data(), prompt.size());
    auto passphrase = PassphraseReader::read_line(tty, "the terminal");
    if (is_terminal) {
        // Runs whether the read succeeded or failed. Echo returns before the descriptor is
        // withdrawn, so no gap is left uncovered, and the withdrawal precedes close, so the
        // handler never uses a closed descriptor.
        tcsetattr(tty, TCSAFLUSH, &saved_terminal);
        echo_off_fd = -1;
    }
    (void)!::write(tty, "\n", 1);
    ::close(tty);
    return passphrase;
}

}  // namespace quillgate::sign_tool
