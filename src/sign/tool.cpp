#include "sign/tool.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/driver.hpp"
#include "lib/utf8.hpp"
#include "sign/files.hpp"
#include "sign/terminal.hpp"

namespace quillgate::sign_tool {

namespace {

constexpr std::string_view USAGE =
    "usage: quillgate-sign generate --secret-key SEC --public-key STEM\n"
    "                      [PASSPHRASE-SOURCE | --unencrypted] [--comment TEXT] [--force]\n"
    "       quillgate-sign sign --secret-key SEC [PASSPHRASE-SOURCE]\n"
    "                      [--trusted-comment TEXT |\n"
    "                       [--expires-in DURATION | --expires UNIX-SECONDS] [--field NAME:VALUE]...]\n"
    "                      PAYLOAD...\n"
    "PASSPHRASE-SOURCE: --passphrase-env NAME | --passphrase-fd N | --passphrase-file FILE\n"
    "                   (default: the terminal, without echo)\n";

constexpr std::string_view HELP =
    "\n"
    "generate  makes a key pair with a random key id and writes SEC (the secret key, mode 0600,\n"
    "          encrypted under a passphrase unless --unencrypted), STEM.txt (the public key text)\n"
    "          and STEM.b64 (its encoded form, for the updater and quillgate's third argument).\n"
    "          Existing files are kept unless --force is given.\n"
    "sign      signs each PAYLOAD and writes PAYLOAD.sig (the encoded signature, for quillgate)\n"
    "          and PAYLOAD.sig.txt (the signature text). The trusted comment is\n"
    "          'timestamp:<Unix seconds><TAB>file:<payload file name>' unless --trusted-comment;\n"
    "          --expires-in DURATION (30d, 12h, 3600s) or --expires UNIX-SECONDS adds\n"
    "          '<TAB>expires:<Unix seconds>', after which verifiers refuse the release, and each\n"
    "          --field NAME:VALUE adds '<TAB>NAME:VALUE', to every payload's comment.\n"
    "\n"
    "Exit status: 0 success, 1 wrong passphrase or damaged secret key, 2 usage error, 3 any other\n"
    "failure. See quillgate-sign(1).\n";

constexpr std::size_t MAX_SECRET_KEY_FILE = 65'536;
constexpr std::size_t CHUNK_SIZE = 1'048'576;

struct Failure {
    int status;
    std::string message;
};

// Allocates nothing, so that it also reports a failure when memory has run out; one writev, so
// that the line is not interleaved with another process's.
void print_failure(const Failure& failure) noexcept {
    static constexpr std::string_view PREFIX = "quillgate-sign: ";
    static constexpr std::string_view USAGE_HINT = "\nTry 'quillgate-sign --help'.\n";
    const std::string_view end =
        failure.status == EXIT_USAGE ? USAGE_HINT : USAGE_HINT.substr(0, 1);
    const auto piece = [](std::string_view text) {
        return iovec{const_cast<char*>(text.data()), text.size()};
    };
    const iovec pieces[] = {piece(PREFIX), piece(failure.message), piece(end)};
    (void)!::writev(2, pieces, 3);
}

std::unexpected<Failure> usage(std::string message) {
    return std::unexpected(Failure{EXIT_USAGE, std::move(message)});
}
std::unexpected<Failure> other(std::string message) {
    return std::unexpected(Failure{EXIT_OTHER, std::move(message)});
}
std::unexpected<Failure> os_failure(const std::string& what, int os_error) {
    return other(what + ": " + std::strerror(os_error));
}
std::unexpected<Failure> from_file_error(const FileError& error) {
    return os_failure(error.what, error.os_error);
}

std::unexpected<Failure> key_failure(const std::string& path, const SignError& error) {
    switch (error.kind()) {
        case SignErrorKind::InvalidEncoding:
        case SignErrorKind::UnsupportedAlgorithm:
        case SignErrorKind::WrongPassphrase:
            return std::unexpected(Failure{EXIT_KEY, path + ": " + std::string(error.message())});
        default: return other(path + ": " + std::string(error.message()));
    }
}

struct Options {
    std::string command;
    std::optional<std::string> secret_key;
    std::optional<std::string> public_key;
    std::optional<PassphraseSource> passphrase;
    bool unencrypted = false;
    bool force = false;
    std::optional<std::string> comment;
    std::optional<std::string> trusted_comment;
    std::optional<std::string> expires_in;
    std::optional<std::string> expires;
    std::vector<std::string> fields;
    std::vector<std::string> payloads;
    bool help = false;
};

std::expected<Options, Failure> parse(std::span<const char* const> args) {
    Options options;
    std::size_t i = 1;
    if (i < args.size()) {
        const std::string_view first = args[i];
        if (first == "--help" || first == "-h" || first == "help") {
            options.help = true;
            return options;
        }
        options.command = first;
        ++i;
    }
    if (options.command != "generate" && options.command != "sign") {
        return usage(options.command.empty()
                         ? "no command given; use generate or sign"
                         : "unknown command '" + options.command + "'; use generate or sign");
    }
    const bool generate = options.command == "generate";
    bool options_ended = false;
    for (; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (options_ended || !arg.starts_with("--")) {
            if (generate) return usage("generate takes no operand ('" + std::string(arg) + "')");
            options.payloads.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "--help") {
            options.help = true;
            return options;
        }
        if (arg == "--unencrypted" && generate) {
            options.unencrypted = true;
            continue;
        }
        if (arg == "--force" && generate) {
            options.force = true;
            continue;
        }
        // The options with a value: "--name VALUE" or "--name=VALUE".
        std::string name(arg);
        std::optional<std::string> value;
        if (const auto equals = arg.find('='); equals != std::string_view::npos) {
            name = std::string(arg.substr(0, equals));
            value = std::string(arg.substr(equals + 1));
        }
        std::optional<std::string>* target = nullptr;
        std::vector<std::string>* list = nullptr;
        std::optional<SourceKind> source;
        if (name == "--secret-key")
            target = &options.secret_key;
        else if (name == "--public-key" && generate)
            target = &options.public_key;
        else if (name == "--comment" && generate)
            target = &options.comment;
        else if (name == "--trusted-comment" && !generate)
            target = &options.trusted_comment;
        else if (name == "--expires-in" && !generate)
            target = &options.expires_in;
        else if (name == "--expires" && !generate)
            target = &options.expires;
        else if (name == "--field" && !generate)
            list = &options.fields;
        else if (name == "--passphrase-env")
            source = SourceKind::Environment;
        else if (name == "--passphrase-fd")
            source = SourceKind::Descriptor;
        else if (name == "--passphrase-file")
            source = SourceKind::File;
        else if (name == "--passphrase") {
            // Not even the option's value is repeated: it would be the passphrase.
            return usage(
                "a passphrase is never taken from the command line; use --passphrase-env, "
                "--passphrase-fd, --passphrase-file or the terminal");
        } else {
            return usage("unknown option '" + name + "' for " + options.command);
        }
        if (!value) {
            if (i + 1 == args.size()) return usage(name + " needs a value");
            value = args[++i];
        }
        if (source) {
            if (options.passphrase) return usage("give one passphrase source only");
            options.passphrase = PassphraseSource{*source, std::move(*value)};
        } else if (list != nullptr) {
            list->push_back(std::move(*value));
        } else {
            if (*target) return usage(name + " given twice");
            *target = std::move(*value);
        }
    }
    if (!options.secret_key) return usage(options.command + " needs --secret-key SEC");
    if (generate) {
        if (!options.public_key) return usage("generate needs --public-key STEM");
        if (options.unencrypted && options.passphrase)
            return usage("--unencrypted takes no passphrase source");
    } else if (options.payloads.empty()) {
        return usage("sign needs at least one PAYLOAD");
    }
    return options;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::span<const char> chars(std::string_view text) { return {text.data(), text.size()}; }

// Writes every file, then puts them in place one after another; when one cannot be put in place,
// the ones already there are removed again (they did not exist before: nothing is replaced
// without `replace`).
std::expected<void, Failure> write_all(
    std::vector<std::tuple<std::string, mode_t, std::string_view>> files, bool replace) {
    std::vector<PendingFile> pending;
    for (const auto& [path, mode, content] : files) {
        auto file = PendingFile::write(path, mode, chars(content));
        if (!file) return from_file_error(file.error());
        pending.push_back(std::move(*file));
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (auto committed = pending[i].commit(replace); !committed) {
            if (!replace) {
                for (std::size_t j = 0; j < i; ++j) pending[j].remove_committed();
            }
            if (committed.error().os_error == EEXIST) {
                return other(std::get<0>(files[i]) +
                             " exists already; remove it or give --force to replace it");
            }
            return from_file_error(committed.error());
        }
    }
    return {};
}

std::expected<void, Failure> generate(const Options& options, const ToolSettings& settings) {
    const std::string& secret_path = *options.secret_key;
    const std::string public_path = *options.public_key + ".txt";
    const std::string encoded_path = *options.public_key + ".b64";
    // Asked before the passphrase, so that nobody types one for nothing; the final links check
    // again, atomically.
    if (!options.force) {
        for (const auto& path : {secret_path, public_path, encoded_path}) {
            struct stat status;
            if (::lstat(path.c_str(), &status) == 0) {
                return other(path + " exists already; remove it or give --force to replace it");
            }
        }
    }
    std::optional<Passphrase> passphrase;
    if (!options.unencrypted) {
        const PassphraseSource source = options.passphrase.value_or(PassphraseSource{});
        auto first = read_passphrase(source, "Passphrase for the new secret key: ");
        if (!first)
            return std::unexpected(
                Failure{first.error().usage ? EXIT_USAGE : EXIT_OTHER, first.error().message});
        if (first->view().empty()) {
            return usage(
                "the passphrase is empty; give one, or make a key without one with --unencrypted");
        }
        if (source.kind == SourceKind::Terminal) {
            auto again = read_passphrase(source, "The same passphrase again: ");
            if (!again) return std::unexpected(Failure{EXIT_OTHER, again.error().message});
            if (!(*again == *first))
                return other("the two passphrases differ; nothing was written");
        }
        passphrase.emplace(std::move(*first));
    }

    auto key = SecretKey::generate();
    if (!key) return other(std::string(key.error().message()));
    const std::string id = hex(key->key_id());
    const std::string secret_comment = options.comment.value_or("quillgate secret key " + id);
    const std::string public_comment = options.comment.value_or("quillgate public key " + id);
    auto secret_text = passphrase ? sign_detail::encode_with_cost(*key, passphrase->view(),
                                                                  secret_comment, settings.kdf_cost)
                                  : key->encode_unencrypted(secret_comment);
    if (!secret_text) return other(std::string(secret_text.error().message()));
    auto public_text = key->public_key_text(public_comment);
    if (!public_text) return other(std::string(public_text.error().message()));
    auto encoded = encoded_text(*public_text);
    if (!encoded) return other(std::string(encoded.error().message()));
    *encoded += '\n';
    return write_all({{secret_path, 0600, secret_text->text()},
                      {public_path, 0644, *public_text},
                      {encoded_path, 0644, *encoded}},
                     options.force);
}

// The secret key file's text, which for an unencrypted key is the secret itself: read into one
// buffer of a fixed size, and wiped by the caller. Returns the file's mode bits, or 0600 for what
// is not a regular file (a pipe), whose bits say nothing about who else can read the key.
std::expected<mode_t, Failure> read_secret_key_file(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return os_failure("cannot open the secret key " + path, errno);
    struct stat status{};
    if (::fstat(fd, &status) != 0) {
        const int os_error = errno;
        ::close(fd);
        return os_failure("cannot read the secret key " + path, os_error);
    }
    const mode_t mode = S_ISREG(status.st_mode) ? (status.st_mode & 07777) : 0600;
    text.resize(MAX_SECRET_KEY_FILE);
    std::size_t length = 0;
    for (;;) {
        if (length == text.size()) {
            ::close(fd);
            return key_failure(path, SignError(SignErrorKind::InvalidEncoding));
        }
        const ssize_t count = ::read(fd, text.data() + length, text.size() - length);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            const int os_error = errno;
            ::close(fd);
            return os_failure("cannot read the secret key " + path, os_error);
        }
        if (count == 0) break;
        length += static_cast<std::size_t>(count);
    }
    ::close(fd);
    text.resize(length);
    return mode;
}

std::string octal_mode(mode_t mode) {
    std::string digits(4, '0');
    for (std::size_t i = 0; i < 4; ++i) {
        digits[3 - i] = static_cast<char>('0' + ((mode >> (3 * i)) & 7U));
    }
    return digits;
}

std::expected<SecretKey, Failure> load_secret_key(const Options& options) {
    const std::string& path = *options.secret_key;
    // The guard is in place before the buffer is made, so that no path out of here, an
    // allocation failure while reading included, leaves the text unwiped.
    std::string text;
    struct Wipe {
        std::string& text;
        ~Wipe() { sign_detail::wipe(text); }
    } wipe_text{text};
    text.reserve(MAX_SECRET_KEY_FILE);
    auto mode = read_secret_key_file(path, text);
    if (!mode) return std::unexpected(mode.error());

    const auto encrypted = SecretKey::is_encrypted(text);
    if (!encrypted) return key_failure(path, encrypted.error());
    // As ssh does for a private key: a key that others can read is refused when anyone who reads
    // it can sign, and draws a warning when a passphrase still guards it.
    if ((*mode & (S_IRGRP | S_IROTH)) != 0) {
        const std::string why =
            "the secret key " + path + " can be read by others (mode " + octal_mode(*mode) + ")";
        if (!*encrypted) {
            return other(
                why + " and is not encrypted: anyone who can read it can sign; chmod 600 " + path);
        }
        const std::string warning =
            "quillgate-sign: warning: " + why + "; chmod 600 " + path + "\n";
        (void)!::write(2, warning.data(), warning.size());
    }
    std::optional<Passphrase> passphrase;
    if (*encrypted) {
        auto read_one = read_passphrase(options.passphrase.value_or(PassphraseSource{}),
                                        "Passphrase for " + path + ": ");
        if (!read_one) {
            return std::unexpected(Failure{read_one.error().usage ? EXIT_USAGE : EXIT_OTHER,
                                           read_one.error().message});
        }
        passphrase.emplace(std::move(*read_one));
    }
    auto key = SecretKey::decode(text, passphrase ? passphrase->view() : std::string_view());
    if (!key) return key_failure(path, key.error());
    return std::move(*key);
}

// A payload name as one line of a message: tabs, line ends and other control bytes, and every
// byte of a name that is not UTF-8, written as \xHH.
std::string quoted(std::string_view name) {
    const bool utf8 = utf8::is_utf8(name);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "'";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f || (b >= 0x80 && !utf8) || c == '\\') {
            out += "\\x";
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

// The trusted comment's fields are separated by tabs and it is one line of UTF-8: a file name
// that is not UTF-8 or holds a tab or a line end cannot be its file: field.
bool fits_file_field(std::string_view name) noexcept {
    return name.find_first_of("\t\n\r") == std::string_view::npos && utf8::is_utf8(name);
}

bool fits_one_line(std::string_view comment) noexcept {
    return comment.find('\n') == std::string_view::npos && !comment.ends_with('\r') &&
           utf8::is_utf8(comment);
}

// What the default comment holds beyond its timestamp: and file: fields.
struct CommentPlan {
    std::optional<std::uint64_t> expires_in;  // seconds after the timestamp
    std::optional<std::uint64_t> expires_at;  // Unix seconds
    // "\tNAME:VALUE" for each --field, in order.
    std::string fields;
};

// Decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view digits) noexcept {
    if (digits.empty() || digits.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "30d", "12h", "3600s": a positive number of days, hours or seconds.
std::optional<std::uint64_t> parse_duration(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::uint64_t unit = 0;
    switch (text.back()) {
        case 's': unit = 1; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: return std::nullopt;
    }
    const auto count = parse_decimal(text.substr(0, text.size() - 1));
    if (!count || *count == 0 || *count > UINT64_MAX / unit) return std::nullopt;
    return *count * unit;
}

std::expected<CommentPlan, Failure> plan_comment(const Options& options) {
    CommentPlan plan;
    if (options.trusted_comment &&
        (options.expires_in || options.expires || !options.fields.empty())) {
        return usage(
            "--expires-in, --expires and --field add to the default trusted comment; with "
            "--trusted-comment, write the fields into it");
    }
    if (options.expires_in && options.expires)
        return usage("give --expires-in or --expires, not both");
    if (options.expires_in) {
        plan.expires_in = parse_duration(*options.expires_in);
        if (!plan.expires_in) {
            return usage(
                "--expires-in takes a positive number of days, hours or seconds (30d, "
                "12h, 3600s), not '" +
                *options.expires_in + "'");
        }
        const auto now = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
        if (*plan.expires_in > UINT64_MAX - now) {
            return usage("--expires-in " + *options.expires_in +
                         " reaches beyond the largest Unix time");
        }
    }
    if (options.expires) {
        plan.expires_at = parse_decimal(*options.expires);
        if (!plan.expires_at) {
            return usage("--expires takes Unix seconds in decimal digits, not '" +
                         *options.expires + "'");
        }
        const auto now = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
        if (*plan.expires_at <= now) {
            return usage("--expires " + *options.expires + " is not after the signing time " +
                         std::to_string(now) + ": the release would be expired when signed");
        }
    }
    std::vector<std::string_view> names;
    for (const std::string& field : options.fields) {
        const std::size_t colon = field.find(':');
        const std::string_view name = std::string_view(field).substr(0, colon);
        if (colon == std::string::npos || name.empty()) {
            return usage("--field takes NAME:VALUE with a name before the colon, not " +
                         quoted(field));
        }
        if (!fits_file_field(field)) {
            return usage("--field " + quoted(field) +
                         " must be UTF-8 without a tab or line end (they would split the comment)");
        }
        if (name == "timestamp" || name == "file" || name == "expires") {
            return usage("--field cannot set " + std::string(name) +
                         ": quillgate-sign writes it (for expires: use --expires-in or --expires)");
        }
        if (std::ranges::find(names, name) != names.end())
            return usage("--field " + std::string(name) + " given twice");
        names.push_back(name);
        plan.fields += '\t';
        plan.fields += field;
    }
    return plan;
}

// Payloads opened before any is signed, closed when done.
struct OpenPayloads {
    std::vector<int> fds;
    OpenPayloads() = default;
    OpenPayloads(const OpenPayloads&) = delete;
    OpenPayloads& operator=(const OpenPayloads&) = delete;
    ~OpenPayloads() {
        for (const int fd : fds) ::close(fd);
    }
};

std::expected<void, Failure> open_payload(const std::string& path, OpenPayloads& open) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int os_error = errno;
        return os_failure("cannot open the payload " + path, os_error);
    }
    open.fds.push_back(fd);
    struct stat status{};
    if (::fstat(fd, &status) != 0) {
        const int os_error = errno;
        return os_failure("cannot read the payload " + path, os_error);
    }
    if (S_ISDIR(status.st_mode)) return os_failure("cannot read the payload " + path, EISDIR);
    return {};
}

// The default comment of a payload signed now.
std::expected<std::string, Failure> default_comment(const std::string& path,
                                                    const CommentPlan& plan) {
    const auto timestamp = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
    std::string comment = "timestamp:" + std::to_string(timestamp) +
                          "\tfile:" + std::string(tool::payload_name(path));
    std::optional<std::uint64_t> expires = plan.expires_at;
    if (plan.expires_in) {
        if (*plan.expires_in > UINT64_MAX - timestamp)
            return usage("--expires-in reaches beyond the largest Unix time");
        expires = timestamp + *plan.expires_in;
    }
    if (expires) {
        // Checked before the passphrase too; the clock may have passed it since.
        if (*expires <= timestamp) {
            return other(path + ": the expiry " + std::to_string(*expires) +
                         " is not after the signing time " + std::to_string(timestamp));
        }
        comment += "\texpires:" + std::to_string(*expires);
    }
    return comment + plan.fields;
}

std::expected<void, Failure> sign_payload(const SecretKey& key, const std::string& path, int fd,
                                          const std::optional<std::string>& trusted_comment,
                                          const CommentPlan& plan, std::span<std::uint8_t> chunk) {
    auto signer = key.sign_stream();
    if (!signer) return other(std::string(signer.error().message()));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            const int os_error = errno;
            return os_failure("cannot read the payload " + path, os_error);
        }
        if (count == 0) break;
        signer->update(chunk.first(static_cast<std::size_t>(count)));
    }

    std::string comment;
    if (trusted_comment) {
        comment = *trusted_comment;
    } else {
        auto made = default_comment(path, plan);
        if (!made) return std::unexpected(made.error());
        comment = std::move(*made);
    }
    auto text = std::move(*signer).finalize(comment);
    if (!text) return other(path + ": " + std::string(text.error().message()));
    auto encoded = encoded_text(*text);
    if (!encoded) return other(std::string(encoded.error().message()));
    *encoded += '\n';
    return write_all({{path + ".sig", 0644, *encoded}, {path + ".sig.txt", 0644, *text}}, true);
}

// Everything that can be checked without the key is checked before the passphrase is asked for
// and the KDF runs: the comment, and that every payload opens.
std::expected<void, Failure> sign(const Options& options) {
    if (options.trusted_comment && !fits_one_line(*options.trusted_comment)) {
        return usage(
            "--trusted-comment must be one line of UTF-8 (no line feed, no carriage return at its "
            "end)");
    }
    const auto plan = plan_comment(options);
    if (!plan) return std::unexpected(plan.error());
    OpenPayloads open;
    open.fds.reserve(options.payloads.size());
    for (const auto& payload : options.payloads) {
        if (!options.trusted_comment && !fits_file_field(tool::payload_name(payload))) {
            return other("the payload " + quoted(payload) +
                         " has a name that is not UTF-8 or holds a tab or line end, so it cannot "
                         "be the trusted comment's file: field; give --trusted-comment");
        }
        if (auto opened = open_payload(payload, open); !opened) return opened;
    }
    auto key = load_secret_key(options);
    if (!key) return std::unexpected(key.error());
    const std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[CHUNK_SIZE]);
    if (!chunk) return other("out of memory");
    for (std::size_t i = 0; i < options.payloads.size(); ++i) {
        if (auto signed_one =
                sign_payload(*key, options.payloads[i], open.fds[i], options.trusted_comment, *plan,
                             {chunk.get(), CHUNK_SIZE});
            !signed_one) {
            return signed_one;
        }
    }
    return {};
}

}  // namespace

int run(std::span<const char* const> args, const ToolSettings& settings) noexcept {
    try {
        const auto options = parse(args);
        if (!options) {
            print_failure(options.error());
            return options.error().status;
        }
        if (options->help) {
            std::string text = std::string(USAGE) + std::string(HELP);
            (void)!::write(1, text.data(), text.size());
            return EXIT_OK;
        }
        const auto done =
            options->command == "generate" ? generate(*options, settings) : sign(*options);
        if (!done) {
            print_failure(done.error());
            return done.error().status;
        }
        return EXIT_OK;
    } catch (const std::bad_alloc&) {
        print_failure({EXIT_OTHER, "out of memory"});
        return EXIT_OTHER;
    } catch (...) {
        print_failure({EXIT_OTHER, "unexpected internal failure"});
        return EXIT_OTHER;
    }
}

int main_with(int argc, char** argv, const ToolSettings& settings) noexcept {
    // No core file and no debugger of the same user may see the secret key or the passphrase.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const struct rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (sodium_init() < 0) {
        print_failure({EXIT_OTHER, "libsodium could not be initialised"});
        return EXIT_OTHER;
    }
    install_cleanup_handlers();
    return run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), settings);
}

}  // namespace quillgate::sign_tool
