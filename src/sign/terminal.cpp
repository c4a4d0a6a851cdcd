/*
 * Reads one passphrase from the source the caller names and keeps it in a buffer from
 * sodium_malloc. read_passphrase picks the source and PassphraseReader, a friend of Passphrase,
 * writes straight into that buffer, so the text passes through no std::string here. Each reader
 * allocates first, tests allocated() before storing a byte, and hands the result out by move. A
 * failure carries a sentence and a flag that says whether the command line was at fault.
 */
#include "sign/terminal.hpp"

#include <sodium.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "program/files.hpp"
#include "program/platform.hpp"

namespace quillgate::sign_tool {

namespace platform = program::platform;

// One byte more than the longest passphrase, to tell "too long" from "just fits".
Passphrase::Passphrase() noexcept : bytes_(static_cast<char*>(sodium_malloc(MAX_LENGTH + 1))) {}
// The source is left with a null pointer and length 0, so two objects never free the same buffer.
Passphrase::Passphrase(Passphrase&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), length_(std::exchange(other.length_, 0)) {}
// sodium_free overwrites the buffer before releasing it and does nothing for null, which covers
// both a failed allocation and a moved-from object.
Passphrase::~Passphrase() { sodium_free(bytes_); }
// The lengths are compared first, so sodium_memcmp never reads past what either side holds. Its
// running time does not depend on where the bytes differ.
bool Passphrase::operator==(const Passphrase& other) const noexcept {
    return length_ == other.length_ && sodium_memcmp(bytes_, other.bytes_, length_) == 0;
}

struct PassphraseReader {
    // Reads up to the first line feed or the end, one byte at a time so that nothing behind the
    // line is consumed from a shared descriptor. A carriage return before the line feed goes.
    static std::expected<Passphrase, PassphraseFailure> read_line(platform::Handle handle,
                                                                  const std::string& from) {
        Passphrase passphrase;
        if (!passphrase.allocated())
            return std::unexpected(PassphraseFailure{false, "out of memory"});
        for (;;) {
            std::uint8_t byte = 0;
            const auto count = platform::read(handle, std::span(&byte, 1));
            if (!count) {
                return std::unexpected(
                    PassphraseFailure{false, "cannot read the passphrase from " + from + ": " +
                                                 platform::error_text(count.error())});
            }
            const char c = static_cast<char>(byte);
            // A count of 0 is the end of the input, where the byte read holds nothing, so a last
            // line without a line feed is accepted and an empty input gives an empty passphrase.
            if (*count == 0 || c == '\n') break;
            // Tested before the store: the 1024th byte still goes in, and a further one fails
            // instead of being cut off.
            if (passphrase.length_ == Passphrase::MAX_LENGTH) {
                return std::unexpected(PassphraseFailure{
                    false, "the passphrase from " + from + " is longer than " +
                               std::to_string(Passphrase::MAX_LENGTH) + " bytes"});
            }
            passphrase.bytes_[passphrase.length_++] = c;
        }
        // One carriage return is dropped: "abc\r\r\n" gives "abc\r".
        if (passphrase.length_ > 0 && passphrase.bytes_[passphrase.length_ - 1] == '\r')
            --passphrase.length_;
        return passphrase;
    }

    static std::expected<Passphrase, PassphraseFailure> from_terminal(std::string_view prompt) {
        Passphrase passphrase;
        if (!passphrase.allocated())
            return std::unexpected(PassphraseFailure{false, "out of memory"});
        // The line is typed straight into the guarded buffer; the length is set only on success.
        const auto length = platform::read_hidden_line(
            prompt, std::span(passphrase.bytes_, Passphrase::MAX_LENGTH));
        if (length) {
            passphrase.length_ = *length;
            return passphrase;
        }
        switch (length.error()) {
            case platform::TerminalError::NoTerminal:
                return std::unexpected(PassphraseFailure{
                    true,
                    "no terminal to ask for the passphrase; give it with --passphrase-fd, "
                    "--passphrase-file or --passphrase-env"});
            case platform::TerminalError::TooLong:
                return std::unexpected(PassphraseFailure{
                    false, "the passphrase from the terminal is longer than " +
                               std::to_string(Passphrase::MAX_LENGTH) + " bytes"});
            // Leaves the switch for the general sentence below it.
            case platform::TerminalError::ReadFailed: break;
        }
        return std::unexpected(
            PassphraseFailure{false, "cannot read the passphrase from the terminal"});
    }

    static std::expected<Passphrase, PassphraseFailure> from_environment(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        // Unset is a usage error, but a variable set to an empty text gives an empty passphrase.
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
        // "abc\r\n" has length 5 and becomes 4, then 3. A carriage return with no line feed after
        // it stays.
        if (length > 0 && value[length - 1] == '\n') {
            --length;
            if (length > 0 && value[length - 1] == '\r') --length;
        }
        // Measured after the line end is dropped, so 1024 bytes and a final line feed still fit.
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
            // The whole text must be the number: "3x" stops short of the end, "-1" is caught by
            // the sign test, and an empty or too large number sets the error.
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
            if (error != std::errc() || end != text.data() + text.size() || fd < 0) {
                return std::unexpected(PassphraseFailure{
                    true, "--passphrase-fd takes a descriptor number, not '" + text + "'"});
            }
            return PassphraseReader::read_line(platform::Handle(fd), "descriptor " + text);
        }
        case SourceKind::File: {
            const auto file = program::Input::open(source.argument);
            if (!file) {
                return std::unexpected(
                    PassphraseFailure{false, "cannot open the passphrase file " + source.argument +
                                                 ": " + platform::error_text(file.error())});
            }
            return PassphraseReader::read_line(file->handle(), source.argument);
        }
        case SourceKind::Terminal: break;
    }
    return PassphraseReader::from_terminal(prompt);
}

}  // namespace quillgate::sign_tool
