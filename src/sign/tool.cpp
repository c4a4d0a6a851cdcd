/*
 * Runs the two commands of the signing tool, making a key pair and signing payloads. main_with
 * prepares the process and libsodium, then run parses the arguments and calls generate or sign; a
 * step that fails returns a Failure, which travels up to run to be printed and turned into the
 * exit status. Both commands do the checks that need no key before they ask for a passphrase.
 * Results are built in memory first and then pass through write_group, so the files of one key
 * pair or one signature are put in place together.
 */
#include "sign/tool.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/decimal.hpp"
#include "lib/key_id_hex.hpp"
#include "lib/utf8.hpp"
#include "program/files.hpp"
#include "program/options.hpp"
#include "program/output.hpp"
#include "program/platform.hpp"
#include "program/text.hpp"
#include "sign/terminal.hpp"

namespace quillgate::sign_tool {

namespace platform = program::platform;
using program::quoted;

namespace {

// Printed in front of HELP for --help. A usage error prints its own sentence and a hint instead of
// this text.
constexpr std::string_view USAGE =
    "usage: quillgate-sign generate --secret-key SEC --public-key STEM\n"
    "                      [PASSPHRASE-SOURCE | --unencrypted] [--comment TEXT] [--force]\n"
    "       quillgate-sign sign --secret-key SEC [PASSPHRASE-SOURCE]\n"
    "                      [--trusted-comment TEXT |\n"
    "                       [--expires-in DURATION | --expires UNIX-SECONDS] [--field NAME:VALUE]...]\n"
    "                      [--output SIG] PAYLOAD...\n"
    "       quillgate-sign --version\n"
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
    "          With --output SIG (one PAYLOAD only), the files are SIG and SIG.txt. PAYLOAD may\n"
    "          be '-', standard input; a PAYLOAD that is not a regular file needs --output.\n"
    "\n"
    "Exit status: 0 success, 1 wrong passphrase or damaged secret key, 2 usage error, 3 any other\n"
    "failure. See quillgate-sign(1).\n";

// A larger file is reported as not being a secret key, with the status of a damaged key, rather
// than as a read error.
constexpr std::size_t MAX_SECRET_KEY_FILE = 65'536;

// The status is the exit status of the process. The message has neither the program's name nor a
// final line feed, since print_failure adds both.
struct Failure {
    int status;
    std::string message;
};

// Allocates nothing, so that it also reports a failure when memory has run out; one write, so
// that the line is not interleaved with another process's.
void print_failure(const Failure& failure) noexcept {
    static constexpr std::string_view PREFIX = "quillgate-sign: ";
    static constexpr std::string_view USAGE_HINT = "\nTry 'quillgate-sign --help'.\n";
    // The hint starts with the line feed that ends the message, so its first character alone ends
    // the line for every other status.
    const std::string_view end =
        failure.status == EXIT_USAGE ? USAGE_HINT : USAGE_HINT.substr(0, 1);
    const std::string_view pieces[] = {PREFIX, failure.message, end};
    (void)platform::write_pieces(platform::standard(platform::Stream::Error), pieces);
}

std::unexpected<Failure> usage(std::string message) {
    return std::unexpected(Failure{EXIT_USAGE, std::move(message)});
}
std::unexpected<Failure> other(std::string message) {
    return std::unexpected(Failure{EXIT_OTHER, std::move(message)});
}
std::unexpected<Failure> os_failure(const std::string& what, platform::SystemError error) {
    return other(what + ": " + platform::error_text(error));
}

// The three kinds that concern the key file or its passphrase give status 1, so a script can tell
// them from trouble with the machine. The rest, such as running out of memory, give status 3.
std::unexpected<Failure> key_failure(const std::string& path, const SignError& error) {
    switch (error.kind()) {
        case SignErrorKind::InvalidEncoding:
        case SignErrorKind::UnsupportedAlgorithm:
        case SignErrorKind::WrongPassphrase:
            return std::unexpected(Failure{EXIT_KEY, path + ": " + std::string(error.message())});
        default: return other(path + ": " + std::string(error.message()));
    }
}

// An empty optional means the option was not given, which differs from one given with an empty
// text. When parse succeeds without help or version, secret_key is set, and for generate
// public_key too; the code below dereferences them without asking again.
struct Options {
    std::string command;
    std::optional<std::string> secret_key;
    std::optional<std::string> public_key;
    std::optional<PassphraseSource> passphrase;
    bool unencrypted = false;
    bool force = false;
    std::optional<std::string> comment;
    std::optional<std::string> trusted_comment;
    std::optional<std::string> output;
    std::optional<std::string> expires_in;
    std::optional<std::string> expires;
    std::vector<std::string> fields;
    std::vector<std::string> payloads;
    bool help = false;
    bool version = false;
};

constexpr program::OptionRule GENERATE_OPTIONS[] = {
    {"--secret-key", true},    {"--public-key", true},      {"--comment", true},
    {"--unencrypted", false},  {"--force", false},          {"--passphrase-env", true},
    {"--passphrase-fd", true}, {"--passphrase-file", true}, {"--passphrase", true},
};
// --field is the one option here whose values are all kept; for the others parse takes a single
// value.
constexpr program::OptionRule SIGN_OPTIONS[] = {
    {"--secret-key", true},     {"--trusted-comment", true}, {"--output", true},
    {"--expires-in", true},     {"--expires", true},         {"--field", true, true},
    {"--passphrase-env", true}, {"--passphrase-fd", true},   {"--passphrase-file", true},
    {"--passphrase", true},
};

// Turns the arguments into Options and refuses combinations that contradict each other, touching
// no file. Help and version return before the checks for required options, so "sign --help" works
// without a key or a payload.
std::expected<Options, Failure> parse(std::span<const char* const> args) {
    Options options;
    // args[0] is the program's name. With no command the text stays empty and is refused below, so
    // subspan(2) is reached with at least two arguments.
    if (args.size() > 1) {
        const std::string_view first = args[1];
        if (first == "--help" || first == "-h" || first == "help") {
            options.help = true;
            return options;
        }
        if (first == "--version") {
            options.version = true;
            return options;
        }
        options.command = first;
    }
    if (options.command != "generate" && options.command != "sign") {
        return usage(options.command.empty()
                         ? "no command given; use generate or sign"
                         : "unknown command '" + options.command + "'; use generate or sign");
    }
    const bool generate = options.command == "generate";
    // The passphrase option is refused before anything else, and without its value: it would be
    // the passphrase.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // After "--" every word is an operand, so a payload may be named "--passphrase".
        if (arg == "--") break;
        // Matches the bare word and the form with "=", but not --passphrase-env and its like. The
        // scan does not know which words are values of other options, so "--comment --passphrase"
        // is refused as well.
        if (arg == "--passphrase" || arg.starts_with("--passphrase=")) {
            return usage(
                "a passphrase is never taken from the command line; use --passphrase-env, "
                "--passphrase-fd, --passphrase-file or the terminal");
        }
    }
    const auto line = program::parse_command_line(
        args.subspan(2), generate ? std::span<const program::OptionRule>(GENERATE_OPTIONS)
                                  : std::span<const program::OptionRule>(SIGN_OPTIONS));
    if (!line) return usage(line.error() + " for " + options.command);
    options.help = line->help;
    options.version = line->version;
    if (options.help || options.version) return options;

    // Keeps "not given" apart from "given as an empty text", on which the test of --output below
    // relies.
    const auto single = [&line](std::string_view name) -> std::optional<std::string> {
        const auto values = line->values(name);
        if (values.empty()) return std::nullopt;
        return std::string(values.front());
    };
    options.secret_key = single("--secret-key");
    options.public_key = single("--public-key");
    options.comment = single("--comment");
    options.trusted_comment = single("--trusted-comment");
    options.output = single("--output");
    options.expires_in = single("--expires-in");
    options.expires = single("--expires");
    for (const std::string_view field : line->values("--field")) options.fields.emplace_back(field);
    options.unencrypted = line->has("--unencrypted");
    options.force = line->has("--force");
    for (const auto& [name, kind] : {std::pair{"--passphrase-env", SourceKind::Environment},
                                     std::pair{"--passphrase-fd", SourceKind::Descriptor},
                                     std::pair{"--passphrase-file", SourceKind::File}}) {
        const auto value = single(name);
        if (!value) continue;
        // An earlier turn of the loop has set a source already, so this is a second one; refusing
        // it avoids a silent choice between them.
        if (options.passphrase) return usage("give one passphrase source only");
        options.passphrase = PassphraseSource{kind, *value};
    }
    for (const std::string_view operand : line->operands) {
        if (generate) return usage("generate takes no operand ('" + std::string(operand) + "')");
        options.payloads.emplace_back(operand);
    }

    if (!options.secret_key) return usage(options.command + " needs --secret-key SEC");
    if (generate) {
        if (!options.public_key) return usage("generate needs --public-key STEM");
        if (options.unencrypted && options.passphrase)
            return usage("--unencrypted takes no passphrase source");
    } else if (options.payloads.empty()) {
        return usage("sign needs at least one PAYLOAD");
    } else if (options.output && options.payloads.size() > 1) {
        return usage("--output names the signature of one PAYLOAD; give one PAYLOAD with it");
    } else if (options.output && options.output->empty()) {
        return usage("--output takes a file name, not an empty text");
    }
    // Counts the inputs that would drain standard input: each payload "-" and a passphrase from
    // descriptor 0. "--passphrase-fd 0" with the payload "-" counts 2 and is refused, as the
    // passphrase read and the payload read would share one stream.
    std::size_t from_standard_input = 0;
    for (const std::string& payload : options.payloads)
        from_standard_input += std::size_t{payload == "-"};
    if (options.passphrase && options.passphrase->kind == SourceKind::Descriptor &&
        options.passphrase->argument == "0") {
        ++from_standard_input;
    }
    if (from_standard_input > 1) {
        return usage("standard input (\"-\") can be read once: give it for one input only");
    }
    return options;
}

// One group of output files, all or nothing: written, synced, then put in place together.
struct OutputFile {
    std::string path;
    platform::Access access;
    // A view, not a copy: the text must outlive the call to write_group. The callers keep it in
    // their own local variables.
    std::string_view content;
};

// Puts files in place with one commit after all of them have been added and written, so a failure
// before that point returns without committing. With replace false, a target that exists makes the
// commit fail.
std::expected<void, Failure> write_group(const std::vector<OutputFile>& files, bool replace) {
    program::OutputGroup group;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (auto added = group.add(files[i].path, files[i].access); !added)
            return other(added.error());
        // The index names the file just added, so the files must be added in the order of the
        // vector, one add for each write.
        if (auto written = group.write(i, program::bytes_of(files[i].content)); !written)
            return other(written.error());
    }
    const auto committed = group.commit(replace ? platform::Replace::Yes : platform::Replace::No);
    if (committed) return {};
    // The hint about --force fits generate, which may pass false for replace; sign passes true.
    if (committed.error().exists)
        return other(committed.error().message + "; remove it or give --force to replace it");
    return other(committed.error().message);
}

std::expected<void, Failure> check_targets(const std::vector<std::string>& targets) {
    if (auto checked = program::check_output_targets(targets); !checked)
        return other(checked.error());
    return {};
}

// Makes one key pair and its three files. All three texts are complete before write_group runs, so
// a failed encoding leaves nothing behind. parse has made sure that both paths are set.
std::expected<void, Failure> generate(const Options& options, const ToolSettings& settings) {
    const std::string& secret_path = *options.secret_key;
    const std::string public_path = *options.public_key + ".txt";
    const std::string encoded_path = *options.public_key + ".b64";
    // Asked before the passphrase, so that nobody types one for nothing; the commit checks
    // again, atomically.
    const std::vector<std::string> targets{secret_path, public_path, encoded_path};
    if (auto checked = check_targets(targets); !checked) return checked;
    if (!options.force) {
        for (const auto& path : targets) {
            const auto kind = platform::kind_of(path);
            // A path whose kind cannot be found out stops the command too: without --force, the
            // work goes on only when each target is known to be missing.
            if (!kind || *kind != platform::FileKind::Missing)
                return other(path + " exists already; remove it or give --force to replace it");
        }
    }
    // Stays empty for --unencrypted, and that alone decides below which encoding the secret key
    // gets.
    std::optional<Passphrase> passphrase;
    if (!options.unencrypted) {
        // A default PassphraseSource is the terminal.
        const PassphraseSource source = options.passphrase.value_or(PassphraseSource{});
        auto first = read_passphrase(source, "Passphrase for the new secret key: ");
        if (!first)
            return std::unexpected(
                Failure{first.error().usage ? EXIT_USAGE : EXIT_OTHER, first.error().message});
        // An empty passphrase is refused, whatever its source, so that a key without protection
        // takes an explicit --unencrypted.
        if (first->view().empty()) {
            return usage(
                "the passphrase is empty; give one, or make a key without one with --unencrypted");
        }
        // A typed passphrase is not visible, so a slip would lock the key for good; it is typed
        // twice. The other sources are read once: a second read of a descriptor would take the
        // next line, not the same one.
        if (source.kind == SourceKind::Terminal) {
            auto again = read_passphrase(source, "The same passphrase again: ");
            // Status 3 whatever the cause, unlike the first read: the terminal has answered once,
            // so the command line is not at fault.
            if (!again) return std::unexpected(Failure{EXIT_OTHER, again.error().message});
            if (!(*again == *first))
                return other("the two passphrases differ; nothing was written");
        }
        // emplace, because Passphrase has no assignment. The guarded buffer changes owner and its
        // bytes are not copied.
        passphrase.emplace(std::move(*first));
    }

    auto key = SecretKey::generate();
    if (!key) return other(std::string(key.error().message()));
    const std::string id = key_id_hex(key->key_id());
    // Without --comment each file gets its own default, which names the key id. A given comment
    // goes into both files unchanged.
    const std::string secret_comment = options.comment.value_or("quillgate secret key " + id);
    const std::string public_comment = options.comment.value_or("quillgate public key " + id);
    // The KDF cost comes from the caller's settings, not from an option. The unencrypted form
    // needs no KDF and so takes no cost.
    auto secret_text = passphrase ? sign_detail::encode_with_cost(*key, passphrase->view(),
                                                                  secret_comment, settings.kdf_cost)
                                  : key->encode_unencrypted(secret_comment);
    if (!secret_text) return other(std::string(secret_text.error().message()));
    auto public_text = key->public_key_text(public_comment);
    if (!public_text) return other(std::string(public_text.error().message()));
    auto encoded = encoded_text(*public_text);
    if (!encoded) return other(std::string(encoded.error().message()));
    *encoded += '\n';
    // The secret key is written with its own access and the two public files with another. The
    // views point into secret_text, public_text and encoded, which live until the call returns.
    return write_group({{secret_path, platform::Access::Secret, secret_text->text()},
                        {public_path, platform::Access::Published, *public_text},
                        {encoded_path, platform::Access::Published, *encoded}},
                       options.force);
}

// The secret key file's text, which for an unencrypted key is the secret itself: read into one
// buffer of a fixed size, and wiped by the caller.
// Returns the file's permission bits, or 0600 for what is not a regular file (a pipe), whose bits
// say nothing about who else can read the key.
std::expected<std::uint32_t, Failure> read_secret_key_file(const std::string& path,
                                                           std::string& text) {
    const auto file = program::Input::open(path);
    if (!file) return os_failure("cannot open the secret key " + path, file.error());
    // The bits come from the open handle, not from the path, so they belong to the very file that
    // is read. The fallback 0600 has no read bit for others and so passes the caller's test.
    const std::uint32_t mode = platform::permission_bits(file->handle()).value_or(0600);
    const auto read = program::read_whole(file->handle(), MAX_SECRET_KEY_FILE, text);
    if (read) return mode;
    switch (read.error().kind) {
        case program::ReadFailure::Kind::System:
            return os_failure("cannot read the secret key " + path, read.error().error);
        case program::ReadFailure::Kind::OutOfMemory: return other("out of memory");
        // Leaves the switch for the key failure below: a file above the limit counts as a damaged
        // key.
        case program::ReadFailure::Kind::TooLarge: break;
    }
    return key_failure(path, SignError(SignErrorKind::InvalidEncoding));
}

// Writes the low 12 bits as four octal digits, the lowest on the right. For 0644 the loop sets 4,
// 4, 6 and 0 from right to left, giving "0644".
std::string octal_mode(std::uint32_t mode) {
    std::string digits(4, '0');
    for (std::size_t i = 0; i < 4; ++i) {
        digits[3 - i] = static_cast<char>('0' + ((mode >> (3 * i)) & 7U));
    }
    return digits;
}

// Reads the key file, checks who else may read it, asks for a passphrase if the key is encrypted,
// and decodes it. The permissions are judged before the prompt, so nobody types a passphrase for a
// key that is refused.
std::expected<SecretKey, Failure> load_secret_key(const Options& options) {
    const std::string& path = *options.secret_key;
    // The guard is in place before the buffer is made, so that no path out of here, an
    // allocation failure while reading included, leaves the text unwiped.
    std::string text;
    // Declared after the text, so it is destroyed before it: the wipe runs while the string still
    // exists, on every return and on an exception.
    struct Wipe {
        std::string& text;
        ~Wipe() { sign_detail::wipe(text); }
    } wipe_text{text};
    // One byte more than the largest file, so that the text is never moved while it is read.
    text.reserve(MAX_SECRET_KEY_FILE + 1);
    auto mode = read_secret_key_file(path, text);
    if (!mode) return std::unexpected(mode.error());

    // Found out from the text alone, without a passphrase, so an unencrypted key brings up no
    // prompt.
    const auto encrypted = SecretKey::is_encrypted(text);
    if (!encrypted) return key_failure(path, encrypted.error());
    // As ssh does for a private key: a key that others can read is refused when anyone who reads
    // it can sign, and draws a warning when a passphrase still guards it.
    if ((*mode & 044U) != 0) {
        // Reached when the group or the others have a read bit: 0640 & 044 is 040, while 0600 &
        // 044 is 0.
        const std::string why =
            "the secret key " + path + " can be read by others (mode " + octal_mode(*mode) + ")";
        if (!*encrypted) {
            return other(
                why + " and is not encrypted: anyone who can read it can sign; chmod 600 " + path);
        }
        // Signing goes on after the warning. The result of the write is ignored, so a closed error
        // stream does not stop the command.
        const std::string warning =
            "quillgate-sign: warning: " + why + "; chmod 600 " + path + "\n";
        (void)platform::write_all(platform::standard(platform::Stream::Error),
                                  program::bytes_of(warning));
    }
    // For an unencrypted key this stays empty, and a passphrase source given on the command line
    // is not read.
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
    // An unencrypted key is decoded with an empty view. A wrong passphrase comes back as an error
    // of decode, which key_failure turns into status 1.
    auto key = SecretKey::decode(text, passphrase ? passphrase->view() : std::string_view());
    if (!key) return key_failure(path, key.error());
    // Moves the key out of the expected; the file's text is wiped as the function returns.
    return std::move(*key);
}

// The trusted comment's fields are separated by tabs and it is one line of UTF-8: a file name
// that is not UTF-8 or holds a tab or a line end cannot be its file: field.
bool fits_file_field(std::string_view name) noexcept {
    // Refuses a carriage return anywhere, not just at the end, so this is stricter than
    // fits_one_line.
    return name.find_first_of("\t\n\r") == std::string_view::npos && utf8::is_utf8(name);
}

bool fits_one_line(std::string_view comment) noexcept {
    // The same conditions as in Signer::finalize, tested here so that a bad comment fails before
    // the key is opened. Tabs are allowed, since a comment written by the user may hold its own
    // fields.
    return comment.find('\n') == std::string_view::npos && !comment.ends_with('\r') &&
           utf8::is_utf8(comment);
}

// What the default comment holds beyond its timestamp: and file: fields.
struct CommentPlan {
    // At most one of the two expiries is set. The relative one is added to the timestamp of each
    // payload, so payloads signed at different seconds get different expiries.
    std::optional<std::uint64_t> expires_in;  // seconds after the timestamp
    std::optional<std::uint64_t> expires_at;  // Unix seconds
    // "\tNAME:VALUE" for each --field, in order.
    std::string fields;
};

// "30d", "12h", "3600s": a positive number of days, hours or seconds.
std::optional<std::uint64_t> parse_duration(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::uint64_t unit = 0;
    // The last character is the unit and the rest is the count: "12h" is 12 * 3600 = 43200
    // seconds. A bare number has no unit and is refused.
    switch (text.back()) {
        case 's': unit = 1; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: return std::nullopt;
    }
    const auto count = parse_decimal(text.substr(0, text.size() - 1));
    // Dividing the limit avoids the overflow that multiplying first could cause: for days, a count
    // above 213503982334601 is refused. Zero is refused because it would expire at the signing
    // time.
    if (!count || *count == 0 || *count > UINT64_MAX / unit) return std::nullopt;
    return *count * unit;
}

// std::time gives -1 when it fails. Without the clamp to 0 the conversion to unsigned would turn
// that into an enormous time.
std::uint64_t now_seconds() noexcept {
    return static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
}

// Checks the options that shape the comment and gathers what all payloads share. It runs before
// the key is loaded, so a mistake here costs no passphrase prompt.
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
        // Written as a subtraction because the sum itself could wrap around. default_comment tests
        // it again with its own, later timestamp.
        if (*plan.expires_in > UINT64_MAX - now_seconds()) {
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
        const std::uint64_t now = now_seconds();
        // An expiry equal to the present second is refused too.
        if (*plan.expires_at <= now) {
            return usage("--expires " + *options.expires + " is not after the signing time " +
                         std::to_string(now) + ": the release would be expired when signed");
        }
    }
    // Views into the strings of options.fields, which do not change while the loop runs.
    std::vector<std::string_view> names;
    for (const std::string& field : options.fields) {
        const std::size_t colon = field.find(':');
        // Only the first colon divides: "a:b:c" has the name "a" and the value "b:c". With no
        // colon the name is the whole text, which the next test refuses. An empty value, as in
        // "a:", is accepted.
        const std::string_view name = std::string_view(field).substr(0, colon);
        if (colon == std::string::npos || name.empty()) {
            return usage("--field takes NAME:VALUE with a name before the colon, not " +
                         quoted(field));
        }
        // The whole field is tested, not just its name: a tab inside the value would start another
        // field in the signed comment.
        if (!fits_file_field(field)) {
            return usage("--field " + quoted(field) +
                         " must be UTF-8 without a tab or line end (they would split the comment)");
        }
        // default_comment writes these names itself, so a second one would leave a reader with two
        // values for one name.
        if (name == "timestamp" || name == "file" || name == "expires") {
            return usage("--field cannot set " + std::string(name) +
                         ": quillgate-sign writes it (for expires: use --expires-in or --expires)");
        }
        if (std::ranges::find(names, name) != names.end())
            return usage("--field " + std::string(name) + " given twice");
        names.push_back(name);
        // Each field brings its own leading tab, so the result can be appended as it is:
        // "team:core" and "build:7" give "\tteam:core\tbuild:7".
        plan.fields += '\t';
        plan.fields += field;
    }
    return plan;
}

// The default comment of a payload signed now, whose file: field is `field`.
std::expected<std::string, Failure> default_comment(const std::string& path,
                                                    const std::string& field,
                                                    const CommentPlan& plan) {
    // The clock is read once, so the timestamp and an expiry counted from it agree. With timestamp
    // 1000 and 30d the expiry is 1000 + 2592000 = 2593000.
    const std::uint64_t timestamp = now_seconds();
    std::string comment = "timestamp:" + std::to_string(timestamp) + "\tfile:" + field;
    std::optional<std::uint64_t> expires = plan.expires_at;
    if (plan.expires_in) {
        if (*plan.expires_in > UINT64_MAX - timestamp)
            return usage("--expires-in reaches beyond the largest Unix time");
        expires = timestamp + *plan.expires_in;
    }
    if (expires) {
        // Checked before the passphrase too; the clock may have passed it since.
        if (*expires <= timestamp) {
            // Status 3, not a usage error: the option was valid when the command started, and time
            // has run out since, perhaps at the passphrase prompt or while reading the payload.
            return other(path + ": the expiry " + std::to_string(*expires) +
                         " is not after the signing time " + std::to_string(timestamp));
        }
        comment += "\texpires:" + std::to_string(*expires);
    }
    // The order is fixed: timestamp, file, expires if there is one, then the fields from --field
    // in the order given.
    return comment + plan.fields;
}

// The signature files of a payload: PAYLOAD.sig and PAYLOAD.sig.txt, or SIG and SIG.txt.
std::string signature_path(const Options& options, const std::string& payload) {
    // With --output the payload's name plays no part. parse allows it for one payload only, so two
    // payloads cannot end up at the same path this way.
    return options.output ? *options.output : payload + ".sig";
}

// The default comment's file: field: the payload's name, or, for a payload that is not a file
// of its own (standard input, a pipe), the signature's name without its ".sig".
std::string file_field(const Options& options, const std::string& payload,
                       const program::Input& input) {
    // A regular file keeps its own name in the comment even when --output is given. Without
    // --output, sign refuses whatever is not a regular file.
    if (options.output && (input.is_standard_input() ||
                           platform::kind_of(input.handle()) != platform::FileKind::Regular)) {
        std::string_view name = program::payload_name(*options.output);
        // "app.tar.sig" becomes "app.tar". The length test keeps a file named just ".sig" from
        // giving an empty field.
        if (name.ends_with(".sig") && name.size() > 4) name.remove_suffix(4);
        return std::string(name);
    }
    return std::string(program::payload_name(payload));
}

// Signs one payload and writes its two files. The payload is hashed chunk by chunk and never held
// whole in memory. The comment is made after the last chunk, so its timestamp is the time of
// signing, not the time reading began.
std::expected<void, Failure> sign_payload(const SecretKey& key, const Options& options,
                                          const std::string& path, const program::Input& input,
                                          const std::string& field, const CommentPlan& plan) {
    auto signer = key.sign_stream();
    if (!signer) return other(std::string(signer.error().message()));
    const auto streamed = program::stream_payload(input.handle(), [&](auto bytes) {
        signer->update(bytes);
        return true;
    });
    if (!streamed) {
        if (streamed.error().kind == program::ReadFailure::Kind::OutOfMemory)
            return other("out of memory");
        return os_failure("cannot read the payload " + path, streamed.error().error);
    }

    std::string comment;
    if (options.trusted_comment) {
        comment = *options.trusted_comment;
    } else {
        auto made = default_comment(path, field, plan);
        if (!made) return std::unexpected(made.error());
        comment = std::move(*made);
    }
    // finalize is called on an rvalue because it ends the signer: its hash is finished and cannot
    // take more data.
    auto text = std::move(*signer).finalize(comment);
    if (!text) return other(path + ": " + std::string(text.error().message()));
    // The encoded file is the Base64 of the whole signature text, comments included, followed by a
    // line feed.
    auto encoded = encoded_text(*text);
    if (!encoded) return other(std::string(encoded.error().message()));
    *encoded += '\n';
    const std::string signature = signature_path(options, path);
    // Existing signature files are replaced without --force. Each payload is a group of its own,
    // so a failure here leaves the signatures of earlier payloads in place.
    return write_group({{signature, platform::Access::Published, *encoded},
                        {signature + ".txt", platform::Access::Published, *text}},
                       true);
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
    // inputs and fields run parallel to options.payloads: index i means the same payload in all
    // three. targets holds two paths for each payload.
    std::vector<program::Input> inputs;
    std::vector<std::string> fields;
    std::vector<std::string> targets;
    inputs.reserve(options.payloads.size());
    for (const auto& payload : options.payloads) {
        auto input = program::Input::open(payload);
        if (!input) return os_failure("cannot open the payload " + payload, input.error());
        // Standard input counts as Other even when a regular file is redirected to it, because it
        // has no name from which to build the signature's path. It therefore needs --output.
        const platform::FileKind kind = input->is_standard_input()
                                            ? platform::FileKind::Other
                                            : platform::kind_of(input->handle());
        if (kind == platform::FileKind::Directory)
            return other("cannot read the payload " + payload + ": it is a directory");
        // A signature beside a pipe or a device would land in /dev or wherever it lives.
        if (kind != platform::FileKind::Regular && !options.output) {
            return usage("the payload " + quoted(payload) +
                         " is not a regular file; give --output SIG for its signature");
        }
        std::string field = file_field(options, payload, *input);
        // With --trusted-comment the field is not used, so a name that does not fit is no obstacle
        // then.
        if (!options.trusted_comment && !fits_file_field(field)) {
            return other("the payload " + quoted(payload) +
                         " has a name that is not UTF-8 or holds a tab or line end, so it cannot "
                         "be the trusted comment's file: field; give --trusted-comment");
        }
        const std::string signature = signature_path(options, payload);
        targets.push_back(signature);
        targets.push_back(signature + ".txt");
        fields.push_back(std::move(field));
        // The input stays open until it is signed, so the file that was checked is the one that is
        // read, even if its path comes to name another file during the prompt.
        inputs.push_back(std::move(*input));
    }
    // All targets are checked in one call, once every payload is known and before the key is
    // opened.
    if (auto checked = check_targets(targets); !checked) return checked;
    // Loaded once for all payloads, so the passphrase is asked for and the KDF run at most once.
    auto key = load_secret_key(options);
    if (!key) return std::unexpected(key.error());
    // Stops at the first payload that fails. Those after it are not signed.
    for (std::size_t i = 0; i < options.payloads.size(); ++i) {
        if (auto signed_one =
                sign_payload(*key, options, options.payloads[i], inputs[i], fields[i], *plan);
            !signed_one) {
            return signed_one;
        }
    }
    return {};
}

}  // namespace

// Returns the exit status and lets no exception out, since an exception leaving a noexcept
// function would end the program without a status of its own. Failures from parse and from the
// commands are printed here, once.
int run(std::span<const char* const> args, const ToolSettings& settings) noexcept {
    try {
        const auto options = parse(args);
        if (!options) {
            print_failure(options.error());
            return options.error().status;
        }
        if (options->help || options->version) {
            const std::string text = options->help ? std::string(USAGE) + std::string(HELP)
                                                   : program::version_line("quillgate-sign");
            const auto written = platform::write_all(platform::standard(platform::Stream::Output),
                                                     program::bytes_of(text));
            // Help or version text that could not be written is a failure, so a script that
            // captures it can notice.
            return written ? EXIT_OK : EXIT_OTHER;
        }
        // parse lets no command through but generate and sign, so whatever is not generate is
        // sign.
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
    platform::keep_out_of_core_dumps();
    if (!platform::start_program()) return EXIT_OTHER;
    // Must come before the first passphrase or key, as both rely on libsodium. A result of 1 means
    // it was initialised already and is fine; a negative one is a failure.
    if (sodium_init() < 0) {
        print_failure({EXIT_OTHER, "libsodium could not be initialised"});
        return EXIT_OTHER;
    }
    // The span includes the program's name, so parse finds the command at index 1.
    return run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), settings);
}

}  // namespace quillgate::sign_tool
