// quillgate-verify through its built executable: exit statuses, the one line on standard error,
// the comment on standard output, key directories, the atomic --output and the --state file,
// with real files and signatures made by the fixture signer.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/json.hpp"
#include "support/oracle.hpp"
#include "support/process.hpp"
#include "support/signer.hpp"
#include "support/terminal.hpp"

namespace quillgate {
namespace {

namespace fs = std::filesystem;
using test::random_bytes;
using test::RunOptions;
using test::RunResult;
using test::SignedFixture;
using test::SignOptions;

// Why a case cannot run where the program is a Windows build under Wine (the README's Windows
// section lists each).
constexpr const char* kNoPermissionBits = "Windows: no Unix permission bits, no other user";
constexpr const char* kNoTerminal = "Windows: no terminal or job control";
constexpr const char* kNoSignals =
    "Windows: no signals (the console control handler is tested on its own)";
constexpr const char* kNoFlock = "Windows: Wine's LockFileEx does not see a Linux flock";
constexpr const char* kNoResourceLimits = "Windows: no resource limits (RLIMIT_FSIZE)";

// Two fields joined by a tab. The tests lean on both values: 1700000000 is the boundary for
// --not-older-than, "update.bin" is the name --expect-file must match, and StatusTable finds the
// ten digits by text in order to edit them.
constexpr const char* kComment = "timestamp:1700000000\tfile:update.bin";
// The program's messages are expected to show an id as lower-case hexadecimal in array order, so
// this one must appear as 0102030405060708. Changing an id means changing the strings the tests
// search for.
const std::array<std::uint8_t, 8> kIdA{1, 2, 3, 4, 5, 6, 7, 8};
const std::array<std::uint8_t, 8> kIdB{0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
const std::array<std::uint8_t, 8> kIdC{0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28};

// The seed and the id together stand for one key. A fixture made with seed 1 and kIdA therefore
// verifies against a.pub whatever its payload or comment, while another seed needs another id to
// count as an unknown key.
SignOptions key_options(std::uint8_t seed, const std::array<std::uint8_t, 8>& id,
                        std::string comment = kComment) {
    SignOptions o;
    o.seed.fill(seed);
    o.key_id = id;
    o.trusted_comment = std::move(comment);
    return o;
}

// The iterator pair copies by length, so zero bytes in a binary payload survive and the result can
// be compared with a file's whole content.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A --state file's content that records `timestamp`.
std::string state_line(std::uint64_t timestamp) {
    return "quillgate-verify state 1 timestamp:" + std::to_string(timestamp) + "\n";
}

// Base64 wrapped at 76 columns, as base64(1) writes it by default.
std::string wrapped_base64(const std::string& text) {
    // The last piece may be short because substr stops at the end of the text: 100 encoded
    // characters give lines of 76 and 24, each closed by a newline.
    const std::string encoded = test::base64_encode(text);
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\n";
    return out;
}

// The index counts from 0 and must name a line that exists, since a failed find would wrap start
// back to 0. For "a\nb\n" and index 1, start becomes 2, the next newline is at 3, and the result
// is "b". A last line without a newline is returned whole, as substr cuts the oversized length.
std::string line_of(const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// A failure is exactly one line on standard error, and nothing on standard output.
void expect_failure(const RunResult& r, int status, const std::vector<std::string>& mentions) {
    // These are EXPECT checks rather than ASSERT, so one bad row reports all its mismatches and
    // the table loop goes on to the next row.
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("quillgate-verify: ")) << r.err;
    // One newline in total, together with the check that the text ends in one, rules out both a
    // second line and an unfinished one.
    EXPECT_EQ(std::ranges::count(r.err, '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    // An empty list is allowed and leaves just the status and the shape of the message to be
    // checked.
    for (const std::string& mention : mentions) {
        EXPECT_NE(r.err.find(mention), std::string::npos)
            << "no \"" << mention << "\" in " << r.err;
    }
}

struct OutputFailureRow;

class VerifyProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, which is why it gets the
        // string's own buffer and why dir_ is set afterwards. The directory is created with mode
        // 0700, which matters to the test that runs as another user.
        std::string pattern = (fs::temp_directory_path() / "quillgate-verify-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        payload_ = random_bytes(3000, 1);
        // This is the key most tests trust. The encoded files get a closing newline here, while
        // later tests write encoded signatures without one, so both endings are exercised.
        a_ = test::sign_payload(payload_, key_options(1, kIdA));
        write("update.bin", payload_);
        write("update.bin.sig", a_.encoded_signature + "\n");
        write("update.bin.sig.txt", a_.signature_text);
        write("a.pub", a_.key_text);
        write("a.b64", a_.encoded_key + "\n");
    }
    // googletest calls this even after a fatal failure in SetUp. If mkdtemp failed, dir_ is still
    // an empty path and there is nothing to remove.
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // Missing parent directories are made on the way, so writing "keys/10-a.pub" also creates
    // keys. The parent of a plain name is dir_ itself, which already exists.
    void write(const std::string& name, const std::string& content) const {
        fs::create_directories((dir_ / name).parent_path());
        // The temporary stream is closed at the end of this statement, so the content is on hand
        // before the program starts. An existing file is truncated in place and keeps its mode and
        // its links.
        std::ofstream(path(name), std::ios::binary) << content;
    }
    void write(const std::string& name, const std::vector<std::uint8_t>& content) const {
        write(name, as_text(content));
    }
    std::string read(const std::string& name) const { return test::read_file(path(name)); }
    // The names in the test's directory, so that a leftover temporary file shows.
    std::set<std::string> listing(const std::string& sub = ".") const {
        // A set makes two listings comparable although the directory iterator gives its entries in
        // no fixed order.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_ / sub)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
        options.working_directory = dir_.string();
        std::vector<std::string> argv{"quillgate-verify"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_tool(program_path(), argv, options);
    }
    // Runs the program as nobody, from a copy in the scratch directory that nobody can reach:
    // the mode bits of a test's files do not stop root.
    RunResult run_as_nobody(const std::vector<std::string>& args) const {
        const std::string program = path("quillgate-verify");
        if (!fs::exists(program)) fs::copy_file(program_path(), program);
        RunOptions o;
        o.working_directory = dir_.string();
        o.in_child = [] {
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(120);
        };
        std::vector<std::string> argv{"quillgate-verify"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_tool(program, argv, o);
    }
    void write_big_payload() const;
    void expect_output_untouched(std::span<const OutputFailureRow> rows) const;

    // Standard input as a payload path: "-" on Windows, where /dev/stdin opens Wine's own device.
    static std::string stdin_path() { return test::tool_runs_on_windows() ? "-" : "/dev/stdin"; }
    static RunOptions piped(std::string input) {
        RunOptions o;
        o.stdin_from_data = true;
        o.stdin_data = std::move(input);
        return o;
    }
    // QUILLGATE_VERIFY overrides the built program: valgrind runs its dynamically linked twin.
    static std::string program_path() {
        const char* path = std::getenv("QUILLGATE_VERIFY");
        return path != nullptr && *path != '\0' ? path : QUILLGATE_VERIFY_EXE;
    }

    // Tests add their own files beneath this path, and comparing listings of it before and after a
    // run reveals anything left behind.
    fs::path dir_;
    std::vector<std::uint8_t> payload_;
    SignedFixture a_;
};

// Every exit status, the mistakes the messages recognise, and the comment only on success.
TEST_F(VerifyProgram, StatusTable) {
    const SignedFixture b = test::sign_payload(payload_, key_options(2, kIdB));
    write("b.pub", b.key_text);
    write("b.sig", b.encoded_signature);
    SignOptions legacy = key_options(1, kIdA);
    legacy.legacy = true;
    write("legacy.sig", test::sign_payload(payload_, legacy).encoded_signature);
    write("plain-comment.sig",
          test::sign_payload(payload_, key_options(1, kIdA, "release 7")).encoded_signature);
    write("bad-time.sig",
          test::sign_payload(payload_, key_options(1, kIdA, "timestamp:17e8\tfile:update.bin"))
              .encoded_signature);
    write("other-bytes.sig",
          test::sign_payload(random_bytes(10, 2), key_options(1, kIdA)).encoded_signature);
    auto tampered = payload_;
    tampered[1234] ^= 1;
    write("tampered.bin", tampered);
    std::string edited_comment = a_.signature_text;
    edited_comment.replace(edited_comment.find("1700000000"), 10, "1800000000");
    write("edited-comment.sig", edited_comment);

    write("a.wrapped", wrapped_base64(a_.key_text));
    write("sig.wrapped", wrapped_base64(a_.signature_text));
    write("key-line", line_of(a_.key_text, 1) + "\n");
    write("signature-line.sig", line_of(a_.signature_text, 1) + "\n");
    write("twice.sig", test::base64_encode(a_.encoded_signature) + "\n");
    write("empty.pub", "\n\n");
    write("binary.sig", payload_);
    fs::create_directory(dir_ / "dir");

    const std::string comment_line = std::string(kComment) + "\n";
    const std::string A = "0102030405060708";
    const std::string B = "1112131415161718";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> mentions;  // in the error line; for status 0, none
    };
    const Row rows[] = {
        // 0: each form of key and signature, several keys, the policy passing.
        {"plain key file, encoded signature",
         {"--key-file", "a.pub", "update.bin", "update.bin.sig"},
         0,
         {}},
        {"encoded key file, plain signature",
         {"--key-file", "a.b64", "update.bin", "update.bin.sig.txt"},
         0,
         {}},
        {"plain key text", {"--key", a_.key_text, "update.bin", "update.bin.sig"}, 0, {}},
        {"encoded key text after =",
         {"--key=" + a_.encoded_key, "update.bin", "update.bin.sig"},
         0,
         {}},
        // White space around a key text is taken as --key-file and the tool take it.
        {"encoded key text with white space around",
         {"--key", " " + a_.encoded_key + "\n", "update.bin", "update.bin.sig"},
         0,
         {}},
        {"plain key text with white space around",
         {"--key", "\t" + a_.key_text + " \n", "update.bin", "update.bin.sig"},
         0,
         {}},
        {"the signing key among others",
         {"--key-file", "b.pub", "--key-file", "a.pub", "update.bin", "update.bin.sig"},
         0,
         {}},
        {"policy passes",
         {"--key-file", "a.pub", "--expect-file", "update.bin", "--not-older-than", "1700000000",
          "--max-age", "100000000000", "update.bin", "update.bin.sig"},
         0,
         {}},
        {"operands after --", {"--key-file", "a.pub", "--", "update.bin", "update.bin.sig"}, 0, {}},
        // 1: the payload, or the signed comment, changed.
        {"tampered payload",
         {"--key-file", "a.pub", "tampered.bin", "update.bin.sig"},
         1,
         {"tampered.bin", "changed"}},
        {"signature of other bytes",
         {"--key-file", "a.pub", "update.bin", "other-bytes.sig"},
         1,
         {"other-bytes.sig"}},
        {"edited trusted comment",
         {"--key-file", "a.pub", "update.bin", "edited-comment.sig"},
         1,
         {"comment"}},
        // 2: the command line.
        {"no arguments", {}, 2, {"usage"}},
        {"one operand", {"--key-file", "a.pub", "update.bin"}, 2, {"PAYLOAD and SIGNATURE-FILE"}},
        {"three operands",
         {"--key-file", "a.pub", "update.bin", "update.bin.sig", "x"},
         2,
         {"found 3"}},
        {"no key", {"update.bin", "update.bin.sig"}, 2, {"--key-file"}},
        {"unknown option", {"--keys", "a.pub", "update.bin", "update.bin.sig"}, 2, {"--keys"}},
        {"option without its value",
         {"update.bin", "update.bin.sig", "--key-file"},
         2,
         {"--key-file needs a value"}},
        {"not a number",
         {"--key-file", "a.pub", "--max-age", "1d", "update.bin", "update.bin.sig"},
         2,
         {"\"1d\""}},
        {"a negative number",
         {"--key-file", "a.pub", "--not-older-than", "-1", "update.bin", "update.bin.sig"},
         2,
         {"\"-1\""}},
        {"beyond 64 bits",
         {"--key-file", "a.pub", "--max-age", "18446744073709551616", "update.bin",
          "update.bin.sig"},
         2,
         {"--max-age"}},
        {"given twice",
         {"--key-file", "a.pub", "--expect-file", "a", "--expect-file", "b", "update.bin",
          "update.bin.sig"},
         2,
         {"twice"}},
        {"operands swapped",
         {"--key-file", "a.pub", "update.bin.sig", "update.bin"},
         2,
         {"swapped"}},
        // 3: the key ids found and trusted.
        {"signed by an untrusted key",
         {"--key-file", "a.pub", "update.bin", "b.sig"},
         3,
         {"expected key id " + std::string(A), "found " + std::string(B)}},
        // 4: the policy, after the signatures verified.
        {"another file name",
         {"--key-file", "a.pub", "--expect-file", "other.bin", "update.bin", "update.bin.sig"},
         4,
         {"\"update.bin\"", "\"other.bin\""}},
        {"older than installed",
         {"--key-file", "a.pub", "--not-older-than", "1700000001", "update.bin", "update.bin.sig"},
         4,
         {"1700000000", "1700000001"}},
        {"too old",
         {"--key-file", "a.pub", "--max-age", "86400", "update.bin", "update.bin.sig"},
         4,
         {"--max-age", "86400"}},
        {"no file field",
         {"--key-file", "a.pub", "--expect-file", "update.bin", "update.bin", "plain-comment.sig"},
         4,
         {"\"file\""}},
        {"no timestamp field",
         {"--key-file", "a.pub", "--max-age", "1", "update.bin", "plain-comment.sig"},
         4,
         {"timestamp"}},
        {"timestamp not decimal",
         {"--key-file", "a.pub", "--not-older-than", "1", "update.bin", "bad-time.sig"},
         4,
         {"17e8"}},
        {"policy after signature",
         {"--key-file", "a.pub", "--expect-file", "x", "tampered.bin", "update.bin.sig"},
         1,
         {}},
        // 5: malformed texts, each mistake with its fix.
        {"a path given as --key",
         {"--key", "a.pub", "update.bin", "update.bin.sig"},
         5,
         {"--key-file a.pub"}},
        {"an absolute path given as --key",
         {"--key", "/etc/keys/release.pub", "update.bin", "update.bin.sig"},
         5,
         {"--key-file"}},
        {"key wrapped at 76 columns",
         {"--key-file", "a.wrapped", "update.bin", "update.bin.sig"},
         5,
         {"76", "base64 -w0"}},
        {"signature wrapped at 76 columns",
         {"--key-file", "a.pub", "update.bin", "sig.wrapped"},
         5,
         {"76", "base64 -w0"}},
        {"the key line alone",
         {"--key-file", "key-line", "update.bin", "update.bin.sig"},
         5,
         {"key line", "both lines"}},
        {"the signature line alone",
         {"--key-file", "a.pub", "update.bin", "signature-line.sig"},
         5,
         {"signature line"}},
        {"encoded twice", {"--key-file", "a.pub", "update.bin", "twice.sig"}, 5, {"twice"}},
        {"a signature as the key",
         {"--key-file", "update.bin.sig.txt", "update.bin", "update.bin.sig"},
         5,
         {"expected a public key, found a signature"}},
        {"a key as the signature",
         {"--key-file", "a.pub", "update.bin", "a.pub"},
         5,
         {"public key, not a signature"}},
        {"a binary signature file",
         {"--key-file", "a.pub", "update.bin", "binary.sig"},
         5,
         {"binary"}},
        {"a key file without a key",
         {"--key-file", "empty.pub", "update.bin", "update.bin.sig"},
         5,
         {"empty.pub"}},
        {"one key twice",
         {"--key-file", "a.pub", "--key", a_.encoded_key, "update.bin", "update.bin.sig"},
         5,
         {A, "a.pub", "--key"}},
        {"legacy signature", {"--key-file", "a.pub", "update.bin", "legacy.sig"}, 5, {"legacy"}},
        // 6: files that cannot be read or written.
        {"no signature file",
         {"--key-file", "a.pub", "update.bin", "missing.sig"},
         6,
         {"missing.sig", "No such file"}},
        {"no payload",
         {"--key-file", "a.pub", "missing.bin", "update.bin.sig"},
         6,
         {"missing.bin"}},
        {"payload a directory",
         {"--key-file", "a.pub", "dir", "update.bin.sig"},
         6,
         {"dir", "Is a directory"}},
        {"no key file",
         {"--key-file", "missing.pub", "update.bin", "update.bin.sig"},
         6,
         {"missing.pub"}},
        {"output in a missing directory",
         {"--key-file", "a.pub", "--output", "nowhere/x", "update.bin", "update.bin.sig"},
         6,
         {"nowhere"}},
        {"output onto a directory",
         {"--key-file", "a.pub", "--output", "dir", "update.bin", "update.bin.sig"},
         6,
         {"directory"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row asks for the comment: it is printed on success only.
        std::vector<std::string> args{"--print-comment"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult r = run(args);
        if (row.status == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, comment_line);
            EXPECT_EQ(r.err, "");
        } else {
            expect_failure(r, row.status, row.mentions);
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_EQ(listing("dir"), std::set<std::string>{});
}

TEST_F(VerifyProgram, HelpWinsOverEverythingElse) {
    // Naming the vector type for the first list lets the compiler deduce the element type, so the
    // second can be a bare list. In that one --help comes last, behind an unknown option and a
    // value that is not a number, either of which would otherwise end in status 2.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--bogus", "--max-age", "x", "--help"}}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with("usage: quillgate-verify")) << r.out;
        EXPECT_NE(r.out.find("6 an I/O error"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

// The conventions every companion program shares: -h, --version, "--" before an operand that
// starts with '-', "-" for standard input, and an unknown option as a usage error before any
// file is read (here the payload and the signature do not exist).
TEST_F(VerifyProgram, CommandLineConventions) {
    const RunResult short_help = run({"-h"});
    EXPECT_EQ(short_help.status, 0);
    EXPECT_TRUE(short_help.out.starts_with("usage: quillgate-verify")) << short_help.out;
    const RunResult version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quillgate-verify " QUILLGATE_TEST_PROJECT_VERSION "\n");
    expect_failure(run({"--key-file", "a.pub", "-v", "missing.bin", "missing.sig"}), 2,
                   {"unknown option -v"});

    write("-v", payload_);
    EXPECT_EQ(run({"--key-file", "a.pub", "--", "-v", "update.bin.sig"}).status, 0);
    RunOptions from_stdin;
    from_stdin.stdin_from_data = true;
    for (const auto& [input, args] :
         {std::pair{as_text(payload_),
                    std::vector<std::string>{"--key-file", "a.pub", "-", "update.bin.sig"}},
          std::pair{a_.encoded_signature,
                    std::vector<std::string>{"--key-file", "a.pub", "update.bin", "-"}},
          std::pair{a_.key_text,
                    std::vector<std::string>{"--key-file", "-", "update.bin", "update.bin.sig"}}}) {
        SCOPED_TRACE(args[1] + " " + args[2] + " " + args[3]);
        from_stdin.stdin_data = input;
        const RunResult r = run(args, from_stdin);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    expect_failure(run({"--key-file", "-", "-", "update.bin.sig"}), 2, {"can be read once"});
}

// DEST must be a regular file or not exist: a device, a FIFO, a socket or a directory, or a link
// to one, is refused before anything is read (here the key file does not even exist).
TEST_F(VerifyProgram, OutputOntoAnythingButARegularFileIsRefused) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "directory");
    fs::create_symlink("/dev/null", dir_ / "to-null");
    fs::create_symlink("/proc/self/fd/1", dir_ / "to-stdout");
    const auto before = listing();
    for (const std::string dest : {"fifo", "directory", "to-null", "to-stdout"}) {
        SCOPED_TRACE(dest);
        expect_failure(
            run({"--key-file", "missing.pub", "--output", dest, "update.bin", "update.bin.sig"}), 6,
            {"--output " + dest});
        EXPECT_EQ(listing(), before);
        EXPECT_TRUE(fs::is_symlink(dir_ / "to-null"));
    }
    // A name as long as the file system allows.
    const std::string longest(255, 'd');
    const RunResult r =
        run({"--key-file", "a.pub", "--output", longest, "update.bin", "update.bin.sig"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(longest), as_text(payload_));
}

// A directory of key files: several keys in either form, one file may hold more than one;
// duplicates, files without a key and unreadable entries are refused by name, what is not a
// file is passed over.
TEST_F(VerifyProgram, KeyDirectories) {
    const SignedFixture b = test::sign_payload(payload_, key_options(2, kIdB));
    const SignedFixture c = test::sign_payload(payload_, key_options(3, kIdC));
    write("b.sig", b.encoded_signature);
    write("c.sig", c.encoded_signature);
    write("keys/10-a.pub", a_.key_text);
    write("keys/20-bc.pub", b.encoded_key + "\n\n" + c.key_text);

    for (const char* signature : {"update.bin.sig", "b.sig", "c.sig"}) {
        SCOPED_TRACE(signature);
        const RunResult r = run({"--key-dir", "keys", "update.bin", signature});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // The trusted ids are listed.
    SignOptions other = key_options(4, {9, 9, 9, 9, 9, 9, 9, 9});
    write("other.sig", test::sign_payload(payload_, other).encoded_signature);
    expect_failure(run({"--key-dir", "keys", "update.bin", "other.sig"}), 3,
                   {"found 0909090909090909",
                    "one of the 3 trusted key ids 0102030405060708, 1112131415161718, "
                    "2122232425262728"});

    struct Row {
        const char* what;
        std::function<void(const fs::path&)> add;  // to a copy of the keys above
        int status;  // 0: passed over, the signature verifies
        std::vector<std::string> mentions;
    };
    const Row rows[] = {
        {"a duplicate key",
         [&](const fs::path& d) { std::ofstream(d / "30-a-again.pub") << a_.encoded_key; },
         5,
         {"30-a-again.pub", "10-a.pub", "0102030405060708"}},
        {"a key file that holds no key",
         [](const fs::path& d) { std::ofstream(d / "readme.pub") << "Trusted keys.\n"; },
         5,
         {"readme.pub"}},
        {"a README, a retired key and a backup",
         [&](const fs::path& d) {
             std::ofstream(d / "README") << "Trusted keys.\n";
             std::ofstream(d / "40-retired.pub.dpkg-old") << a_.key_text;
             std::ofstream(d / "10-a.pub~") << a_.key_text;
         },
         0,
         {}},
        // Windows passes over a link that points nowhere.
        {"a dangling symlink",
         [](const fs::path& d) { fs::create_symlink("gone.pub", d / "05-link.pub"); },
         test::tool_runs_on_windows() ? 0 : 6,
         {"05-link.pub", "No such file"}},
        {"a FIFO, which must not block",
         [](const fs::path& d) { ::mkfifo((d / "fifo.pub").c_str(), 0644); },
         0,
         {}},
        {"a subdirectory", [](const fs::path& d) { fs::create_directory(d / "old"); }, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_ / "case");
        fs::copy(dir_ / "keys", dir_ / "case");
        row.add(dir_ / "case");
        const RunResult r = run({"--key-dir", "case", "update.bin", "update.bin.sig"});
        if (row.status == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else {
            expect_failure(r, row.status, row.mentions);
        }
    }

    fs::create_directory(dir_ / "empty");
    expect_failure(run({"--key-dir", "empty", "update.bin", "update.bin.sig"}), 5,
                   {"empty", "no", "key"});
    expect_failure(run({"--key-dir", "missing", "update.bin", "update.bin.sig"}), 6, {"missing"});
}

// The shared policy table's values out of range, each given to the option of its field: a usage
// error that names the option and the range, as every interface refuses them by name. The
// largest value in range is a value like any other.
TEST_F(VerifyProgram, PolicyValuesOutOfRangeAreUsageErrors) {
    const test::Json table = test::Json::parse_file(test::vectors_dir() + "/policy_cases.json");
    const std::pair<const char*, const char*> options[] = {{"not_older_than", "--not-older-than"},
                                                           {"max_age", "--max-age"},
                                                           {"max_clock_skew", "--max-clock-skew"}};
    int refused = 0;
    for (const test::Json& entry : table["cases"].as_array()) {
        // The field out of range is the one the refusal names first.
        const bool refusal = entry["expect"].as_string() == "InvalidPolicy";
        for (const auto& [field, option] : options) {
            const bool invalid = refusal && entry["message"][0].as_string() == field;
            if (!entry["policy"].contains(field)) continue;
            const test::Json& value = entry["policy"][field];
            std::string text;
            if (value.type() == test::Json::Type::Object) {
                text = value["integer"].as_string();
            } else if (value.type() == test::Json::Type::Number) {
                std::ostringstream number;
                number << std::setprecision(17) << value.as_number();
                text = number.str();
            } else {
                continue;  // a text or a boolean: types that a command line does not have
            }
            SCOPED_TRACE(entry["name"].as_string() + ": " + option + "=" + text);
            const RunResult r = run({"--key-file", "a.pub", std::string(option) + "=" + text,
                                     "update.bin", "update.bin.sig"});
            if (invalid) {
                expect_failure(r, 2, {option, "from 0 to 9223372036854775807", text});
                ++refused;
            } else {
                EXPECT_NE(r.status, 2) << r.err;
            }
        }
    }
    EXPECT_GE(refused, 6);
}

// A refusal names the option that asked for the check, for a missing or malformed field too, and
// the clock skew bounds the age check.
TEST_F(VerifyProgram, RefusalsNameTheirOption) {
    write("plain.sig",
          test::sign_payload(payload_, key_options(1, kIdA, "signed by the release team"))
              .encoded_signature);
    write("future.sig", test::sign_payload(payload_, key_options(1, kIdA, "timestamp:99999999999"))
                            .encoded_signature);
    expect_failure(
        run({"--key-file", "a.pub", "--expect-file", "update.bin", "update.bin", "plain.sig"}), 4,
        {"by --expect-file", "\"file\""});
    expect_failure(run({"--key-file", "a.pub", "--not-older-than", "1", "update.bin", "plain.sig"}),
                   4, {"by --not-older-than", "\"timestamp\""});
    expect_failure(run({"--key-file", "a.pub", "--max-age", "1", "update.bin", "plain.sig"}), 4,
                   {"by --max-age", "\"timestamp\""});
    // A timestamp far ahead of the clock: the age cannot be checked.
    expect_failure(run({"--key-file", "a.pub", "--max-age", "86400", "update.bin", "future.sig"}),
                   4, {"by --max-age", "86400 seconds after now", "clock"});
    EXPECT_EQ(run({"--key-file", "a.pub", "--max-age", "86400", "--max-clock-skew", "99999999999",
                   "update.bin", "future.sig"})
                  .status,
              0);
}

// An unreadable key file: the mode bits do not stop root, so the run is made as nobody.
TEST_F(VerifyProgram, AnUnreadableKeyFileIsNamed) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoPermissionBits;
    write("keys/a.pub", a_.key_text);
    write("keys/locked.pub", a_.key_text);
    ::chmod(path("keys/locked.pub").c_str(), 0);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir_ / "update.bin", fs::perms::owner_read | fs::perms::others_read);
    fs::permissions(dir_ / "update.bin.sig", fs::perms::owner_read | fs::perms::others_read);
    fs::permissions(dir_ / "keys",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir_ / "keys/a.pub", fs::perms::owner_read | fs::perms::others_read);
    expect_failure(run_as_nobody({"--key-dir", "keys", "update.bin", "update.bin.sig"}), 6,
                   {"keys/locked.pub", "Permission denied"});
}

// --output: DEST is replaced by rename on success, and on every failure neither changed nor
// created, with no temporary file left beside it.
TEST_F(VerifyProgram, OutputReplacesDestOnlyOnSuccess) {
    write("dest.bin", "the release installed now");
    ASSERT_EQ(::link(path("dest.bin").c_str(), path("old-link").c_str()), 0);
    const auto before = listing();

    const RunResult r = run({"--key-file", "a.pub", "--print-comment", "--output", "dest.bin",
                             "update.bin", "update.bin.sig"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kComment) + "\n");
    EXPECT_EQ(read("dest.bin"), as_text(payload_));
    // A new file took DEST's name: the old one, still reachable by its other link, is whole.
    EXPECT_EQ(read("old-link"), "the release installed now");
    EXPECT_EQ(listing(), before);

    // A new DEST, the payload through a pipe, read once.
    const RunResult from_pipe =
        run({"--key-file", "a.pub", "--output", "new.bin", stdin_path(), "update.bin.sig"},
            piped(as_text(payload_)));
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_EQ(read("new.bin"), as_text(payload_));
}

// A replaced DEST keeps its mode; a new DEST gets 0666 less the umask.
TEST_F(VerifyProgram, OutputKeepsTheModeOfDestAndTheUmask) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoPermissionBits;
    write("dest.bin", "the release installed now");
    ::chmod(path("dest.bin").c_str(), 0750);
    const RunResult r =
        run({"--key-file", "a.pub", "--output", "dest.bin", "update.bin", "update.bin.sig"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat status{};
    ASSERT_EQ(::stat(path("dest.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);

    RunOptions with_umask = piped(as_text(payload_));
    with_umask.in_child = [] { ::umask(027); };
    const RunResult from_pipe = run(
        {"--key-file", "a.pub", "--output", "new.bin", "/dev/stdin", "update.bin.sig"}, with_umask);
    EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_EQ(read("new.bin"), as_text(payload_));
    ASSERT_EQ(::stat(path("new.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A failure while DEST's copy is being written: each row's run, with DEST present and without,
// fails with the row's status and mentions, leaves DEST as it was and no file beside it.
struct OutputFailureRow {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> in_child;
    int status;
    std::vector<std::string> mentions;
};

// Writes big.bin (larger than the first reads and than the file size limit below, so that the
// copy is being written when the failure comes), big.sig, tampered.bin and other.sig.
void VerifyProgram::write_big_payload() const {
    const auto big = random_bytes(300'000, 3);
    write("big.bin", big);
    write("big.sig", test::sign_payload(big, key_options(1, kIdA)).encoded_signature);
    auto tampered = big;
    tampered[250'000] ^= 0x40;
    write("tampered.bin", tampered);
    write("other.sig", test::sign_payload(big, key_options(2, kIdB)).encoded_signature);
}

void VerifyProgram::expect_output_untouched(std::span<const OutputFailureRow> rows) const {
    for (const bool dest_exists : {true, false}) {
        for (const OutputFailureRow& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (dest_exists ? ", DEST exists" : ", no DEST"));
            fs::remove(dir_ / "dest.bin");
            if (dest_exists) write("dest.bin", "the release installed now");
            const auto before = listing();
            std::vector<std::string> args{"--key-file", "a.pub", "--print-comment", "--output",
                                          "dest.bin"};
            args.insert(args.end(), row.args.begin(), row.args.end());
            RunOptions options;
            options.in_child = row.in_child;
            expect_failure(run(args, options), row.status, row.mentions);
            EXPECT_EQ(listing(), before);
            if (dest_exists) {
                EXPECT_EQ(read("dest.bin"), "the release installed now");
            }
        }
    }
}

TEST_F(VerifyProgram, OutputIsUntouchedOnEveryFailure) {
    write_big_payload();
    const OutputFailureRow rows[] = {
        {"tampered payload", {"tampered.bin", "big.sig"}, {}, 1, {}},
        {"policy refusal",
         {"--expect-file", "other.bin", "big.bin", "big.sig"},
         {},
         4,
         {"other.bin"}},
        {"untrusted key", {"big.bin", "other.sig"}, {}, 3, {}},
        // Signatures and policy pass; the comment, written before DEST is replaced, fails.
        {"comment to a full standard output",
         {"big.bin", "big.sig"},
         [] {
             const int full = ::open("/dev/full", O_WRONLY);
             if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) ::_exit(125);
         },
         6,
         {"No space left on device", "dest.bin is left unchanged"}},
    };
    expect_output_untouched(rows);
}

TEST_F(VerifyProgram, OutputIsUntouchedWhenTheCopyPassesTheFileSizeLimit) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoResourceLimits;
    if (test::tool_is_wrapped())
        GTEST_SKIP() << "valgrind does not keep the program's ignored SIGXFSZ";
    write_big_payload();
    const OutputFailureRow rows[] = {
        {"file size limit",
         {"big.bin", "big.sig"},
         [] {
             const rlimit limit{100'000, 100'000};
             if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
         },
         6,
         {"File too large", "unchanged"}},
    };
    expect_output_untouched(rows);
}

// The payload's read fails part-way: a terminal read from an orphaned background process group
// fails with EIO after the reads before it returned data.
TEST_F(VerifyProgram, OutputIsUntouchedWhenTheReadFailsMidStream) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoTerminal;
    const test::Terminal terminal;
    const auto bytes = random_bytes(600'000, 4);
    write("terminal.sig", test::sign_payload(bytes, key_options(1, kIdA)).encoded_signature);
    write("dest.bin", "the release installed now");
    const auto before = listing();
    const std::string text = as_text(bytes);
    RunOptions options;
    options.in_child = test::read_fails_after(terminal, text);
    expect_failure(run({"--key-file", "a.pub", "--print-comment", "--output", "dest.bin",
                        terminal.slave(), "terminal.sig"},
                       options),
                   6, {terminal.slave(), "Input/output error"});
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read("dest.bin"), "the release installed now");
}

// Ended by a signal while the payload is being copied from a pipe, the program removes its
// temporary file: every signal that ends a process by default and that the program catches.
TEST_F(VerifyProgram, ATerminatingSignalRemovesTheTemporaryFile) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoSignals;
    if (test::tool_is_wrapped()) GTEST_SKIP() << "the signal would go to the wrapper";
    ASSERT_EQ(::mkfifo(path("payload.fifo").c_str(), 0600), 0);
    write("dest.bin", "the release installed now");
    const auto before = listing();
    const std::string directory = dir_.string();
    for (const int signal_number :
         {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(::sigabbrev_np(signal_number));
        RunOptions options;
        // A helper feeds part of the payload into the FIFO, waits for the temporary file to
        // appear and sends the signal to the program, which is then waiting for more of the
        // payload. The signal is not left ignored as a background job's SIGINT and SIGQUIT are
        // (the program keeps an ignored signal ignored), and no core file (SIGQUIT) may land in
        // the directory.
        options.in_child = [directory, signal_number] {
            ::signal(signal_number, SIG_DFL);
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            const pid_t program = ::getpid();
            if (::fork() != 0) return;
            const int fifo = ::open((directory + "/payload.fifo").c_str(), O_WRONLY);
            test::write_all_to(fifo, std::string(10'000, 'x'));
            // The copy is open once the program holds a file in the directory, unnamed or not.
            const std::string descriptors = "/proc/" + std::to_string(program) + "/fd";
            for (int tries = 0; tries < 2000; ++tries) {
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(descriptors, error)) {
                    const auto target = fs::read_symlink(entry.path(), error).string();
                    if (target.starts_with(directory + "/") && !target.ends_with("payload.fifo")) {
                        ::kill(program, signal_number);
                        ::_exit(0);
                    }
                }
                ::usleep(5000);
            }
            ::kill(program, SIGKILL);
            ::_exit(1);
        };
        const RunResult r =
            run({"--key-file", "a.pub", "--output", "dest.bin", "payload.fifo", "update.bin.sig"},
                options);
        EXPECT_EQ(r.status, 128 + signal_number);
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(read("dest.bin"), "the release installed now");
        // A leftover is reported once, not again by the signals after it.
        for (const std::string& name : listing()) {
            if (name.starts_with(".")) fs::remove(dir_ / name);
        }
    }
}

// On Windows a console control handler stands for the signal handlers. Wine delivers Ctrl-C as a
// terminal does, a SIGINT to the process becoming its CTRL_C_EVENT: sent while the payload is
// being copied from a pipe, it leaves no temporary copy and DEST as it was, and the run ends with
// STATUS_CONTROL_C_EXIT (0xC000013A, whose low byte a Linux parent sees), not with a status of
// success. (Wine 8 cannot deliver CTRL_BREAK_EVENT to a process started from Linux:
// GenerateConsoleCtrlEvent fails there; the handler takes it as it takes Ctrl-C.)
TEST_F(VerifyProgram, CtrlCRemovesTheTemporaryFile) {
    if (!test::tool_runs_on_windows())
        GTEST_SKIP() << "Windows only: ATerminatingSignalRemovesTheTemporaryFile is its Linux twin";
    write("dest.bin", "the release installed now");
    const auto before = listing();
    const std::string directory = dir_.string();
    RunOptions options;
    // The payload comes through a pipe that a helper, the program's child, holds open: it writes
    // part of the payload, waits for the hidden copy to appear beside DEST, and interrupts the
    // program, which is then waiting for more of the payload.
    options.in_child = [directory] {
        ::signal(SIGINT, SIG_DFL);
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(125);
        const pid_t program = ::getpid();
        if (::fork() == 0) {
            ::close(fds[0]);
            test::write_all_to(fds[1], std::string(10'000, 'x'));
            for (int tries = 0; tries < 2000; ++tries) {
                std::error_code error;
                for (const auto& entry : fs::directory_iterator(directory, error)) {
                    if (!entry.path().filename().string().starts_with(".qg-")) continue;
                    ::kill(program, SIGINT);
                    // The pipe stays open until the program has ended: its end would let the
                    // run finish by itself first.
                    for (int waits = 0; waits < 2000 && ::getppid() == program; ++waits)
                        ::usleep(5000);
                    ::_exit(0);
                }
                ::usleep(5000);
            }
            ::kill(program, SIGKILL);
            ::_exit(1);
        }
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
    };
    const RunResult r =
        run({"--key-file", "a.pub", "--output", "dest.bin", "-", "update.bin.sig"}, options);
    EXPECT_EQ(r.status, 0x3A) << r.err;
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read("dest.bin"), "the release installed now");
}

// The shared policy table through the program: every case that does not fix `now`, with the
// options that ask for its checks, and --state on a file that records the case's `state`. The
// runs are independent (a file of its own each) and run four at a time, which under valgrind
// saves most of the table's time.
TEST_F(VerifyProgram, PolicyTable) {
    const test::Json table = test::Json::parse_file(test::vectors_dir() + "/policy_cases.json");
    auto tampered = payload_;
    tampered[7] ^= 1;
    write("tampered.bin", tampered);
    struct Run {
        const test::Json* c;
        std::vector<std::string> args;
        std::string state_file;
        std::optional<std::string> state_before;
        RunResult result;
    };
    std::vector<Run> runs;
    // The program takes seconds as decimal digits; a policy it cannot be given (a fixed `now`, a
    // value of another type) or one it refuses as a usage error (InvalidPolicy, which another
    // test covers) is left to the library interfaces.
    const auto expressible = [](const test::Json& policy) {
        if (policy.contains("now")) return false;
        if (policy.contains("expected_file") &&
            policy["expected_file"].type() != test::Json::Type::String)
            return false;
        for (const char* option : {"not_older_than", "max_age", "max_clock_skew"}) {
            if (policy.contains(option) &&
                (policy[option].type() != test::Json::Type::Number || policy[option].as_int() < 0))
                return false;
        }
        return true;
    };
    for (const test::Json& c : table["cases"].as_array()) {
        const test::Json& policy = c["policy"];
        if (!expressible(policy) || c["expect"].as_string() == "InvalidPolicy") continue;
        const std::string n = std::to_string(runs.size());
        write("case-" + n + ".sig",
              test::sign_payload(payload_, key_options(1, kIdA, c["comment"].as_string()))
                  .encoded_signature);
        Run r{&c, {"--key-file", "a.pub"}, "state-" + n, std::nullopt, {}};
        if (policy.contains("expected_file"))
            r.args.insert(r.args.end(), {"--expect-file", policy["expected_file"].as_string()});
        for (const char* option : {"not_older_than", "max_age", "max_clock_skew"}) {
            if (!policy.contains(option)) continue;
            std::string name = std::string("--") + option;
            std::ranges::replace(name, '_', '-');
            r.args.insert(r.args.end(), {name, std::to_string(policy[option].as_int())});
        }
        if (policy.contains("ignore_expiry") && policy["ignore_expiry"].as_bool())
            r.args.emplace_back("--ignore-expiry");
        if (c.contains("state")) {
            r.state_before = state_line(static_cast<std::uint64_t>(c["state"].as_int()));
            write(r.state_file, *r.state_before);
            r.args.insert(r.args.end(), {"--state", r.state_file});
        }
        const bool is_tampered = c.contains("tampered") && c["tampered"].as_bool();
        r.args.insert(r.args.end(),
                      {is_tampered ? "tampered.bin" : "update.bin", "case-" + n + ".sig"});
        runs.push_back(std::move(r));
    }
    ASSERT_GT(runs.size(), 40U);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            for (std::size_t k = next++; k < runs.size(); k = next++)
                runs[k].result = run(runs[k].args);
        });
    }
    for (std::thread& worker : workers) worker.join();

    for (const Run& r : runs) {
        const test::Json& c = *r.c;
        SCOPED_TRACE(c["name"].as_string());
        const std::string expect = c["expect"].as_string();
        std::vector<std::string> mentions;
        if (c.contains("message")) {
            for (const test::Json& text : c["message"].as_array())
                mentions.push_back(text.as_string());
        }
        if (expect == "Ok") {
            EXPECT_EQ(r.result.status, 0) << r.result.err;
            if (r.state_before) {
                // The release's timestamp is recorded: the comment's digits after "timestamp:".
                const std::string comment = c["comment"].as_string();
                const std::size_t at = comment.find("timestamp:") + 10;
                const std::string digits = comment.substr(at, comment.find('\t', at) - at);
                EXPECT_EQ(read(r.state_file), state_line(std::stoull(digits)));
            }
        } else {
            expect_failure(r.result, expect == "InvalidSignature" ? 1 : 4, mentions);
            if (r.state_before) {
                EXPECT_EQ(read(r.state_file), *r.state_before);
            }
        }
    }
}

// --state records each release installed, refuses a replay of an older one after a newer one
// was installed, accepts the same one again, and is left as it was by every failure.
TEST_F(VerifyProgram, StateRefusesAReplayAfterANewerInstall) {
    const auto v2 = random_bytes(2000, 7);
    write("v2.bin", v2);
    write("v2.sig",
          test::sign_payload(v2, key_options(1, kIdA, "timestamp:1700100000\tfile:update.bin"))
              .encoded_signature);
    write("v3-other.sig",
          test::sign_payload(v2, key_options(1, kIdA, "timestamp:1700200000\tfile:other.bin"))
              .encoded_signature);
    fs::create_directory(dir_ / "state");
    const std::vector<std::string> base{"--key-file", "a.pub",   "--expect-file",
                                        "update.bin", "--state", "state/app.state"};
    const auto with = [&base](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    // A first install: no FILE yet.
    RunResult r = run(with({"--output", "dest.bin", "update.bin", "update.bin.sig"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("state/app.state"), state_line(1700000000));
    r = run(with({"--output", "dest.bin", "v2.bin", "v2.sig"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("state/app.state"), state_line(1700100000));
    EXPECT_EQ(read("dest.bin"), as_text(v2));

    // The replay of the older release, validly signed.
    expect_failure(run(with({"--output", "dest.bin", "update.bin", "update.bin.sig"})), 4,
                   {"refused by --state state/app.state", "1700100000", "1700000000"});
    EXPECT_EQ(read("dest.bin"), as_text(v2));
    // Failures after the state was read leave it as it was: another file, a changed payload.
    expect_failure(run(with({"v2.bin", "v3-other.sig"})), 4, {"other.bin"});
    expect_failure(run(with({"update.bin", "v2.sig"})), 1, {});
    EXPECT_EQ(read("state/app.state"), state_line(1700100000));
    // The same release again, for a retried install; and --not-older-than when it is later.
    r = run(with({"v2.bin", "v2.sig"}));
    EXPECT_EQ(r.status, 0) << r.err;
    expect_failure(run(with({"--not-older-than", "1700100001", "v2.bin", "v2.sig"})), 4,
                   {"refused by --not-older-than", "1700100001"});
    EXPECT_EQ(read("state/app.state"), state_line(1700100000));
    EXPECT_EQ(listing("state"), (std::set<std::string>{"app.state", "app.state.lock"}));
}

// A state that cannot be read or is not what the program writes is refused, never taken as a
// first install, and left as it is.
TEST_F(VerifyProgram, StateThatCannotBeTrustedIsRefused) {
    const std::string line = state_line(1700000000);
    struct Row {
        const char* what;
        std::string content;
        int status;
        std::string mention;
    };
    const Row rows[] = {
        {"empty", "", 5, "damaged"},
        {"the timestamp alone", "1700000000\n", 5, "damaged"},
        {"without its line feed", line.substr(0, line.size() - 1), 5, "damaged"},
        {"bytes after the line", line + "x", 5, "damaged"},
        {"the line twice", line + line, 5, "damaged"},
        {"another version", "quillgate-verify state 2 timestamp:1700000000\n", 5, "damaged"},
        {"no digits", "quillgate-verify state 1 timestamp:\n", 5, "damaged"},
        {"a sign", "quillgate-verify state 1 timestamp:+1700000000\n", 5, "damaged"},
        {"beyond 64 bits", "quillgate-verify state 1 timestamp:18446744073709551616\n", 5,
         "damaged"},
        {"beyond the policy's range", "quillgate-verify state 1 timestamp:9223372036854775808\n", 5,
         "damaged"},
        {"far too long", line + std::string(5000, '0'), 5, "damaged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        write("app.state", row.content);
        expect_failure(
            run({"--key-file", "a.pub", "--state", "app.state", "update.bin", "update.bin.sig"}),
            row.status, {"--state app.state", row.mention});
        EXPECT_EQ(read("app.state"), row.content);
    }
    fs::remove(dir_ / "app.state");
    fs::create_directory(dir_ / "app.state");
    expect_failure(
        run({"--key-file", "a.pub", "--state", "app.state", "update.bin", "update.bin.sig"}), 6,
        {"--state app.state", "not a regular file"});
    ASSERT_EQ(::mkfifo(path("fifo.state").c_str(), 0600), 0);
    expect_failure(
        run({"--key-file", "a.pub", "--state", "fifo.state", "update.bin", "update.bin.sig"}), 6,
        {"--state fifo.state", "not a regular file"});
    // A release whose timestamp the state could not use again is not recorded.
    fs::remove(dir_ / "app.state");
    write("far.sig",
          test::sign_payload(payload_, key_options(1, kIdA, "timestamp:9223372036854775808"))
              .encoded_signature);
    expect_failure(run({"--key-file", "a.pub", "--state", "far.state", "update.bin", "far.sig"}), 4,
                   {"--state far.state", "9223372036854775808", "beyond"});
    EXPECT_FALSE(fs::exists(dir_ / "far.state"));
    write("largest.sig",
          test::sign_payload(payload_, key_options(1, kIdA, "timestamp:9223372036854775807"))
              .encoded_signature);
    EXPECT_EQ(
        run({"--key-file", "a.pub", "--state", "far.state", "update.bin", "largest.sig"}).status,
        0);
    EXPECT_EQ(read("far.state"), state_line(9223372036854775807U));
    expect_failure(
        run({"--key-file", "a.pub", "--state", "no-dir/app.state", "update.bin", "update.bin.sig"}),
        6, {"no-dir", "does not exist"});
    EXPECT_FALSE(fs::exists(dir_ / "no-dir"));
    // By its text or, through another path, by what it names: the two would be one group's
    // two files of one target.
    for (const char* other : {"x", "./x"}) {
        expect_failure(run({"--key-file", "a.pub", "--state", "x", "--output", other, "update.bin",
                            "update.bin.sig"}),
                       2, {"same file"});
        EXPECT_FALSE(fs::exists(dir_ / "x"));
    }
}

// A FILE that cannot be read (mode bits do not stop root, so the run is made as nobody) is an I/O
// error, not a first install.
TEST_F(VerifyProgram, AnUnreadableStateIsNamed) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoPermissionBits;
    write("app.state", state_line(1600000000));
    write("app.state.lock", "");
    ::chmod(path("app.state").c_str(), 0);
    ::chmod(path("app.state.lock").c_str(), 0644);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const char* name : {"update.bin", "update.bin.sig", "a.pub"})
        fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::others_read);
    expect_failure(run_as_nobody({"--key-file", "a.pub", "--state", "app.state", "update.bin",
                                  "update.bin.sig"}),
                   6, {"--state app.state", "Permission denied"});
    EXPECT_EQ(read("app.state"), state_line(1600000000));
}

// Runs on one FILE take turns: a run that starts while another holds the lock waits, and then
// reads what that run recorded. Here the test holds the lock and, while the program waits,
// records a newer release, which the program must then see.
TEST_F(VerifyProgram, StateLockMakesRunsTakeTurns) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoFlock;
    write("app.state", state_line(1600000000));
    const int lock = ::open(path("app.state.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const std::string state = path("app.state");
    RunOptions options;
    // A helper, forked before the program starts, shares the lock's open file: it records the
    // newer release while the program waits, then unlocks.
    options.in_child = [lock, state] {
        if (::fork() != 0) return;
        ::usleep(300'000);
        std::ofstream(state, std::ios::binary) << state_line(1800000000);
        ::flock(lock, LOCK_UN);
        ::_exit(0);
    };
    expect_failure(
        run({"--key-file", "a.pub", "--state", "app.state", "update.bin", "update.bin.sig"},
            options),
        4, {"1800000000", "1700000000"});
    ::close(lock);
    EXPECT_EQ(read("app.state"), state_line(1800000000));
}

// Killed (SIGKILL) at any system call of a run that installs a release and records it, the
// program leaves FILE recording the old release or the new one, never missing, empty or mixed,
// and DEST likewise the old file or the new one. Ended by SIGTERM, it does the same and removes
// its temporary files too, both of them once both exist. The program runs under ptrace, which
// stops it at each system call; run N gets the signal at its N-th, until a run ends by itself.
TEST_F(VerifyProgram, StateSurvivesAKillAtEverySystemCall) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << "Windows: no ptrace, no signals";
    if (test::tool_is_wrapped()) GTEST_SKIP() << "the wrapper's system calls would be counted";
    const auto v2 = random_bytes(2000, 8);
    write("v2.bin", v2);
    write("v2.sig",
          test::sign_payload(v2, key_options(1, kIdA, "timestamp:1700100000\tfile:update.bin"))
              .encoded_signature);
    const std::string old_state = state_line(1700000000);
    const std::string new_state = state_line(1700100000);
    const std::string program = program_path();
    const std::string directory = dir_.string();
    const std::vector<std::string> args{"quillgate-verify", "--key-file", "a.pub",
                                        "--state",          "app.state",  "--output",
                                        "dest.bin",         "v2.bin",     "v2.sig"};

    // Runs the program to its `kill_at`-th system call (counted from its exec) and sends it
    // `signal_number` there; returns whether it ended by itself first.
    const auto run_until = [&](int kill_at, int signal_number) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (::chdir(directory.c_str()) != 0) ::_exit(126);
            std::vector<char*> argv;
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::raise(SIGSTOP);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        // Without ptrace (an emulator that accepts PTRACE_TRACEME and traces nothing), the child
        // stops untraced or exits, and the test is skipped.
        const auto untraced = [child] {
            ::kill(child, SIGKILL);
            int ignored = 0;
            ::waitpid(child, &ignored, 0);
            return std::optional<bool>();
        };
        int status = 0;
        ::waitpid(child, &status, WUNTRACED);
        if (!WIFSTOPPED(status)) return std::optional<bool>();
        if (::ptrace(PTRACE_SETOPTIONS, child, nullptr,
                     PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0) {
            return untraced();
        }
        int calls = 0;
        bool execed = false;
        bool entering = true;
        bool sent = false;
        int deliver = 0;
        for (;;) {
            if (::ptrace(PTRACE_SYSCALL, child, nullptr,
                         reinterpret_cast<void*>(static_cast<std::intptr_t>(deliver))) != 0)
                return untraced();
            deliver = 0;
            ::waitpid(child, &status, 0);
            if (WIFEXITED(status) || WIFSIGNALED(status)) return std::optional<bool>(!sent);
            const int stop = WSTOPSIG(status);
            if (stop == (SIGTRAP | 0x80)) {
                if (execed && entering && ++calls == kill_at) {
                    ::kill(child, signal_number);
                    sent = true;
                    if (signal_number == SIGKILL) {
                        ::waitpid(child, &status, 0);
                        return std::optional<bool>(false);
                    }
                }
                entering = !entering;
            } else if (stop == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXEC) {
                execed = true;
                entering = false;  // the next system call stop is execve's exit
            } else if (stop != SIGTRAP) {
                deliver = stop;
            }
        }
    };

    for (const int signal_number : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(::sigabbrev_np(signal_number));
        bool saw_old = false;
        bool saw_new = false;
        bool ended_by_itself = false;
        for (int kill_at = 1; kill_at < 100'000 && !ended_by_itself; ++kill_at) {
            write("app.state", old_state);
            write("dest.bin", "the release installed now");
            const auto ended = run_until(kill_at, signal_number);
            if (!ended) GTEST_SKIP() << "ptrace is not available here";
            ended_by_itself = *ended;
            const std::string state = read("app.state");
            SCOPED_TRACE("signalled at system call " + std::to_string(kill_at));
            ASSERT_TRUE(state == old_state || state == new_state) << state;
            const std::string dest = read("dest.bin");
            ASSERT_TRUE(dest == "the release installed now" || dest == as_text(v2));
            // FILE records the new release only once it is installed.
            if (state == new_state) {
                EXPECT_EQ(dest, as_text(v2));
            }
            (state == old_state ? saw_old : saw_new) = true;
            // SIGKILL leaves the temporary files behind; nothing else may.
            for (const std::string& name : listing()) {
                if (!name.starts_with(".app.state.") && !name.starts_with(".dest.bin.")) continue;
                ASSERT_EQ(signal_number, SIGKILL) << name << " left behind";
                fs::remove(dir_ / name);
            }
        }
        EXPECT_TRUE(ended_by_itself);
        EXPECT_EQ(read("app.state"), new_state);
        EXPECT_TRUE(saw_old);
        EXPECT_TRUE(saw_new);
    }
}

}  // namespace
}  // namespace quillgate
