// Passphrases: from the terminal without echo, from a descriptor, a file or an environment
// variable; never from the command line, which every user of the machine can read.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillgate::sign_tool {

// A passphrase in libsodium's guarded memory, wiped when destroyed. Not copyable.
class Passphrase {
public:
    static constexpr std::size_t MAX_LENGTH = 1024;
    Passphrase() noexcept;
    Passphrase(Passphrase&& other) noexcept;
    Passphrase& operator=(Passphrase&&) = delete;
    Passphrase(const Passphrase&) = delete;
    Passphrase& operator=(const Passphrase&) = delete;
    ~Passphrase();
    bool allocated() const noexcept { return bytes_ != nullptr; }
    std::string_view view() const noexcept { return {bytes_, length_}; }
    bool operator==(const Passphrase& other) const noexcept;

private:
    friend struct PassphraseReader;
    char* bytes_;
    std::size_t length_ = 0;
};

enum class SourceKind { Terminal, Environment, Descriptor, File };
struct PassphraseSource {
    SourceKind kind = SourceKind::Terminal;
    std::string argument;  // the variable's name, the descriptor's number, the file's path
};

struct PassphraseFailure {
    bool usage;  // a usage error (status 2): no terminal, an unset variable
    std::string message;
};

// One passphrase from the source. From the terminal, `prompt` is shown and the typed line is
// not echoed; from a descriptor or a file, the first line is taken (without its line end).
std::expected<Passphrase, PassphraseFailure> read_passphrase(const PassphraseSource& source,
                                                             std::string_view prompt);

}  // namespace quillgate::sign_tool
