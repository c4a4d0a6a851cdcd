// The tool through its built executable: exit status, standard output and standard error, byte
// for byte, with real files and signatures made by the fixture signer. Every run of the tool in
// the suite is in this file, so that one pass under valgrind covers them all.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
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
using test::run_program;
using test::run_quillgate;
using test::run_tool;
using test::RunOptions;
using test::RunResult;
using test::SignedFixture;
using test::SignOptions;
using test::take_foreground;
using test::Terminal;
using test::write_all_to;

constexpr const char* kVerified =
    "[quillgate] verified update.bin against the embedded updater key\n";
constexpr std::size_t kChunk = std::size_t{1} << 20;

const std::string kUsage = "\"usage: quillgate <payload> <signature-file> <encoded-public-key>\"";
const std::string kNotFound =
    "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }";
const std::string kIsADirectory =
    "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }";
const std::string kNotUtf8File =
    "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }";
const std::string kOutOfMemory = "Kind(OutOfMemory)";
const std::string kNoSuchDevice =
    "Os { code: 19, kind: Uncategorized, message: \"No such device\" }";

// Why a case cannot run where the tool is a Windows build under Wine (the README's Windows
// section lists each).
constexpr const char* kNoPipeByPath =
    "Windows: the tool reads no pipe by a path (/dev/stdin opens Wine's own device, refused)";
constexpr const char* kNoClosedDescriptors =
    "Windows: Wine gives the number of a closed descriptor to a file of its own";
constexpr const char* kNoPermissionBits = "Windows: no Unix permission bits, no other user";
constexpr const char* kNoResourceLimits = "Windows: no resource limits (RLIMIT_FSIZE, RLIMIT_AS)";
constexpr const char* kNoTerminal = "Windows: no terminal, job control or SIGTTOU";
constexpr const char* kNoBytesAsArguments =
    "Windows: arguments arrive as UTF-16 (Wine converts the bytes before the tool sees them)";

std::string error_line(const std::string& debug_form) { return "Error: " + debug_form + "\n"; }

std::string encode_text(const std::string& text) { return test::base64_encode(text); }

void expect_result(const RunResult& result, int status, std::string_view out,
                   std::string_view err) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
}

bool address_space_can_be_limited() { return !test::address_sanitized && !test::tool_is_wrapped(); }

// Each test gets a fresh directory with dist/ in it; the tool runs there.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillgate-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "dist");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    void write(const std::string& name, const std::vector<std::uint8_t>& content) const {
        write(name, std::string(content.begin(), content.end()));
    }

    // Writes dist/update.bin and dist/update.bin.sig, returns the fixture (its encoded key is
    // the third argument).
    SignedFixture sign(const std::vector<std::uint8_t>& payload, const SignOptions& options = {}) {
        SignedFixture f = test::sign_payload(payload, options);
        write("dist/update.bin", payload);
        write("dist/update.bin.sig", f.encoded_signature + "\n");
        return f;
    }

    RunResult run(const std::vector<std::string>& args, RunOptions options = {}) const {
        options.working_directory = dir_.string();
        return run_quillgate(args, options);
    }

    RunResult verify(const std::string& key, const std::string& payload = "dist/update.bin",
                     const std::string& signature = "dist/update.bin.sig",
                     RunOptions options = {}) {
        return run({payload, signature, key}, std::move(options));
    }

    static void expect_failure(const RunResult& r, const std::string& debug_form) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, error_line(debug_form));
    }
    static void expect_verified(const RunResult& r, const char* line = kVerified) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, line);
        EXPECT_EQ(r.err, "");
    }

    fs::path dir_;
};

// Runs that verify.

TEST_F(EndToEnd, VerifiesAndNamesThePayloadByItsFileName) {
    const auto f = sign(random_bytes(5000, 1));
    for (const std::string& payload : std::vector<std::string>{
             "dist/update.bin", "./dist//update.bin", path("dist/update.bin")}) {
        SCOPED_TRACE(payload);
        expect_verified(verify(f.encoded_key, payload));
    }
}

// The first reads go to a 4 KiB buffer until one fills it, the rest to the 1 MiB chunk.
constexpr std::size_t kSmallRead = 4096;
constexpr std::array<std::size_t, 6> kReadBoundaries{
    0, kSmallRead - 1, kSmallRead, kSmallRead + 1, kChunk, kChunk + kSmallRead + 1};

std::vector<std::uint8_t> boundary_payload(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST_F(EndToEnd, VerifiesPayloadsAtTheReadBoundariesFromAFile) {
    for (const std::size_t size : kReadBoundaries) {
        SCOPED_TRACE(size);
        expect_verified(verify(sign(boundary_payload(size)).encoded_key));
    }
}

// The same bytes through a pipe, in short reads. On Windows the pipe is refused as a device: read
// as Wine's device, it would be the empty payload whatever the pipe held.
TEST_F(EndToEnd, VerifiesPayloadsAtTheReadBoundariesFromAPipe) {
    if (test::tool_runs_on_windows()) {
        const auto f = sign({});
        RunOptions through_pipe;
        through_pipe.stdin_data = "not the signed bytes";
        through_pipe.stdin_from_data = true;
        expect_failure(verify(f.encoded_key, "/dev/stdin", "dist/update.bin.sig", through_pipe),
                       kNoSuchDevice);
        GTEST_SKIP() << kNoPipeByPath;
    }
    for (const std::size_t size : kReadBoundaries) {
        SCOPED_TRACE(size);
        const auto bytes = boundary_payload(size);
        const auto f = sign(bytes);
        RunOptions through_pipe;
        through_pipe.stdin_data.assign(bytes.begin(), bytes.end());
        through_pipe.stdin_from_data = true;
        expect_verified(verify(f.encoded_key, "/dev/stdin", "dist/update.bin.sig", through_pipe),
                        "[quillgate] verified stdin against the embedded updater key\n");
    }
}

TEST_F(EndToEnd, PayloadThroughAPipeInUnevenWritesVerifiesLikeTheFile) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoPipeByPath;
    const auto payload = random_bytes(3 * 1024 * 1024 + 333, 3);
    const auto f = sign(payload);
    // Uneven pieces with pauses between them, so the tool's reads come back short. The tool
    // runs under QUILLGATE_TOOL_WRAPPER when that is set, as run_tool would run it.
    const std::string script =
        "{ head -c 1000 dist/update.bin; sleep 0.05; tail -c +1001 dist/update.bin | head -c 70000; "
        "sleep 0.05; tail -c +71001 dist/update.bin; } | \"$@\" /dev/stdin dist/update.bin.sig \"$key\"";
    RunOptions o;
    o.working_directory = dir_.string();
    std::vector<std::string> argv{"sh", "-c", "key=$1; shift; " + script, "sh", f.encoded_key};
    if (test::tool_is_wrapped()) {
        std::istringstream words(std::getenv("QUILLGATE_TOOL_WRAPPER"));
        for (std::string word; words >> word;) argv.push_back(word);
    }
    argv.push_back(test::quillgate_path());
    expect_verified(run_program("/bin/sh", argv, o),
                    "[quillgate] verified stdin against the embedded updater key\n");
}

TEST_F(EndToEnd, SignatureFileWithWhiteSpaceAndCrlfTextsVerify) {
    SignOptions o;
    o.crlf = true;
    const auto f = sign(random_bytes(100, 5), o);
    write("dist/update.bin.sig", " \t\r\n" + f.encoded_signature + "\r\n\xc2\xa0");
    expect_verified(verify(" " + f.encoded_key + "\n"));
}

// Failures.

// The content is read whole, from a file with an exact size or a pipe without one: a byte that
// is not UTF-8 at its very end is found, and white space alone gets as far as the payload.
constexpr std::array<std::size_t, 9> kSignatureFileSizes{0, 1, 15, 16, 31, 32, 33, 4096, 200'000};

TEST_F(EndToEnd, ReadsTheWholeSignatureFile) {
    for (const std::size_t size : kSignatureFileSizes) {
        SCOPED_TRACE(size);
        const std::string blank(size, ' ');
        write("blank.sig", blank);
        write("invalid.sig", blank + "\xFF");
        expect_failure(run({"dist/missing.bin", "blank.sig", ""}), kNotFound);
        expect_failure(run({"dist/missing.bin", "invalid.sig", ""}), kNotUtf8File);
    }
}

TEST_F(EndToEnd, ReadsTheWholeSignatureFileFromAPipe) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoPipeByPath;
    for (const std::size_t size : kSignatureFileSizes) {
        SCOPED_TRACE(size);
        const std::string blank(size, ' ');
        RunOptions through_pipe;
        through_pipe.stdin_from_data = true;
        through_pipe.stdin_data = blank + "\xFF";
        expect_failure(run({"dist/missing.bin", "/dev/stdin", ""}, through_pipe), kNotUtf8File);
    }
}

// Every failure the driver reports, and with two faults present the one reported first: one row
// per case, each with the exact line.
TEST_F(EndToEnd, FailureTable) {
    const auto payload = random_bytes(100, 6);
    const auto f = sign(payload);
    const std::array<std::uint8_t, 8> other_id{8, 7, 6, 5, 4, 3, 2, 1};
    SignOptions other_key;
    other_key.signature_key_id = other_id;
    SignOptions legacy;
    legacy.legacy = true;
    SignOptions legacy_other_key = legacy;
    legacy_other_key.signature_key_id = other_id;

    // "RW" starts the Base64 of "Ed"; "RX" decodes to "E" followed by another byte.
    std::string other_algorithm = f.key_text;
    other_algorithm.replace(other_algorithm.find("\nRW") + 1, 2, "RX");
    const std::string other_algorithm_key = encode_text(other_algorithm);
    const std::string malformed_key = encode_text("only one line\n");
    // Dropping the last character leaves a final group of three characters without its '='.
    std::string unpadded = f.encoded_signature;
    unpadded.pop_back();
    std::string malformed_other = test::sign_payload(payload, other_key).signature_text;
    malformed_other.replace(malformed_other.find("\ntrusted comment:") + 1, 16, "Trusted comment:");
    auto tampered = payload;
    tampered[0] ^= 0x80;

    write("empty.sig", "");
    write("not-utf8.sig", std::string("QUJD\xC3\x28\n"));
    write("not-base64.sig", "QUJ");
    write("unpadded.sig", unpadded);
    write("ff.sig", "/w==\n");
    write("one-line.sig", encode_text("one line only\n"));
    write("malformed-other.sig", encode_text(malformed_other));
    write("other.sig", test::sign_payload(payload, other_key).encoded_signature);
    write("legacy.sig", test::sign_payload(payload, legacy).encoded_signature);
    write("legacy-other.sig", test::sign_payload(payload, legacy_other_key).encoded_signature);
    write("wrong.sig", test::sign_payload(random_bytes(5, 11), {}).encoded_signature);
    write("tampered.bin", tampered);

    const std::string sig = "dist/update.bin.sig";
    const std::string& key = f.encoded_key;
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string debug_form;
    };
    const Row rows[] = {
        // The argument count, before any file is opened.
        {"no arguments", {}, kUsage},
        {"one argument", {"dist/update.bin"}, kUsage},
        {"two arguments", {"dist/update.bin", "missing.sig"}, kUsage},
        {"four arguments", {"dist/update.bin", sig, key, "surplus"}, kUsage},
        {"five arguments", {"dist/update.bin", sig, key, "surplus", "more"}, kUsage},
        // The signature file, read before the payload is opened.
        {"signature file missing", {"dist/missing.bin", "dist/missing.sig", key}, kNotFound},
        {"signature file a directory", {"dist/missing.bin", "dist", key}, kIsADirectory},
        {"signature file not UTF-8", {"dist/missing.bin", "not-utf8.sig", "!"}, kNotUtf8File},
        {"signature text not Base64",
         {"dist/missing.bin", "unpadded.sig", "!"},
         "\"updater signature is not valid base64: Invalid padding\""},
        {"signature text not Base64 either",
         {"dist/update.bin", "not-base64.sig", "!"},
         "\"updater signature is not valid base64: Invalid padding\""},
        {"decoded signature not UTF-8",
         {"dist/update.bin", "ff.sig", key},
         "\"updater signature is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0\""},
        // The key text, before the payload is opened.
        {"key given as a path",
         {"dist/update.bin", sig, "./keys/update.pub"},
         "\"embedded updater public key is not valid base64: Invalid symbol 46, offset 0.\""},
        {"key given as a relative path",
         {"dist/update.bin", sig, "keys/update.pub"},
         "\"embedded updater public key is not valid base64: Invalid symbol 46, offset 11.\""},
        {"key text not Base64, payload missing",
         {"dist/missing.bin", sig, "!"},
         "\"embedded updater public key is not valid base64: Invalid symbol 33, offset 0.\""},
        // The payload is opened after both texts are decoded and before the key is parsed.
        {"payload missing", {"dist/missing.bin", sig, key}, kNotFound},
        {"payload missing, key malformed", {"dist/missing.bin", sig, malformed_key}, kNotFound},
        {"empty texts, payload missing", {"dist/missing.bin", "empty.sig", ""}, kNotFound},
        {"empty texts", {"dist/update.bin", "empty.sig", ""}, "InvalidEncoding"},
        {"empty texts, payload a directory", {"dist", "empty.sig", ""}, "InvalidEncoding"},
        // The key, the signature, their pairing, then the payload's reads and the verdict.
        {"key malformed", {"dist/update.bin", sig, malformed_key}, "InvalidEncoding"},
        {"key of another algorithm",
         {"dist/update.bin", "one-line.sig", other_algorithm_key},
         "UnsupportedAlgorithm"},
        {"signature malformed, of another key",
         {"dist/update.bin", "malformed-other.sig", key},
         "InvalidEncoding"},
        {"signature of another key", {"dist/update.bin", "other.sig", key}, "UnexpectedKeyId"},
        {"signature of another key, payload a directory",
         {"dist", "other.sig", key},
         "UnexpectedKeyId"},
        {"legacy signature", {"dist/update.bin", "legacy.sig", key}, "UnsupportedLegacyMode"},
        {"legacy signature of another key",
         {"dist/update.bin", "legacy-other.sig", key},
         "UnexpectedKeyId"},
        {"payload a directory", {"dist", sig, key}, kIsADirectory},
        {"payload a directory, signature wrong", {"dist", "wrong.sig", key}, kIsADirectory},
        {"payload changed", {"tampered.bin", sig, key}, "InvalidSignature"},
        {"signature of other bytes", {"dist/update.bin", "wrong.sig", key}, "InvalidSignature"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        expect_failure(run(row.args), row.debug_form);
    }
}

// An argument that is not UTF-8, whatever the count, before the count is tested.
TEST_F(EndToEnd, AnArgumentThatIsNotUtf8IsRefusedBeforeTheCount) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoBytesAsArguments;
    const std::string bad = "update\xFF.bin";
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string debug_form;
    };
    const Row rows[] = {
        {"argument 1 not UTF-8", {bad}, "\"argument 1 is not valid UTF-8\""},
        {"argument 2 not UTF-8", {"p", bad, "k"}, "\"argument 2 is not valid UTF-8\""},
        {"argument 3 not UTF-8", {"p", "s", bad}, "\"argument 3 is not valid UTF-8\""},
        {"argument 5 not UTF-8", {"p", "s", "k", "x", bad}, "\"argument 5 is not valid UTF-8\""},
        {"the first of two", {"p", bad, "k", bad}, "\"argument 2 is not valid UTF-8\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        expect_failure(run(row.args), row.debug_form);
    }
    // An emulator passes the tool the name it is given (QEMU_ARGV0); valgrind passes the tool's
    // path instead, so under valgrind this one run goes without it (the tool is native there).
    const std::vector<std::string> bad_name{"quill\xC3", "p", "s", "k"};
    const char* wrapper = std::getenv("QUILLGATE_TOOL_WRAPPER");
    const bool wrapper_renames =
        wrapper != nullptr && std::string(wrapper).find("valgrind") != std::string::npos;
    expect_failure(wrapper_renames ? run_program(test::quillgate_path(), bad_name)
                                   : run_tool(test::quillgate_path(), bad_name),
                   "\"argument 0 is not valid UTF-8\"");
}

TEST_F(EndToEnd, PayloadThatCannotBeOpenedIsPermissionDenied) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoPermissionBits;
    const auto f = sign(random_bytes(100, 7));
    chmod(path("dist/update.bin").c_str(), 0);
    chmod(path("dist/update.bin.sig").c_str(), 0644);
    chmod(dir_.c_str(), 0755);
    // As root the mode bits would not apply: run the tool as nobody, from a copy in the test's
    // own directory, since the build tree may sit where nobody cannot reach it.
    const std::string tool = path("quillgate");
    fs::copy_file(test::quillgate_path(), tool);
    chmod(tool.c_str(), 0755);
    RunOptions o;
    o.working_directory = dir_.string();
    o.in_child = [] {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(120);
    };
    expect_failure(
        run_tool(tool, {"quillgate", "dist/update.bin", "dist/update.bin.sig", f.encoded_key}, o),
        "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
}

TEST_F(EndToEnd, TamperingWithSignedPartsIsInvalidSignature) {
    const auto payload = random_bytes(2000, 8);
    const auto f = sign(payload);
    const auto lines = test::reference_lines(f.signature_text);
    const auto line_start = [&](std::size_t n) {
        return static_cast<std::size_t>(lines.at(n).data() - f.signature_text.data());
    };
    // One changed Base64 character changes the decoded bytes of that line; the characters
    // chosen keep the line canonical (not the last one before the padding).
    const auto swap_char = [](char c) { return c == 'A' ? 'B' : 'A'; };
    struct Case {
        const char* what;
        std::size_t at;
    };
    for (const Case c :
         {Case{"signature R", line_start(1) + 20}, Case{"signature S", line_start(1) + 80},
          Case{"global signature", line_start(3) + 10},
          Case{"trusted comment", line_start(2) + 20}}) {
        SCOPED_TRACE(c.what);
        std::string changed = f.signature_text;
        changed[c.at] = swap_char(changed[c.at]);
        write("dist/update.bin.sig", encode_text(changed));
        expect_failure(verify(f.encoded_key), "InvalidSignature");
    }
    // The untrusted comments are not signed.
    std::string changed = f.signature_text;
    changed.replace(0, lines[0].size(), "untrusted comment: edited");
    write("dist/update.bin.sig", encode_text(changed));
    std::string key_text = f.key_text;
    key_text.replace(0, key_text.find('\n'), "untrusted comment: also edited");
    expect_verified(verify(encode_text(key_text)));
}

TEST_F(EndToEnd, ReportsWithClosedStandardDescriptors) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoClosedDescriptors;
    const auto closing = [](std::initializer_list<int> fds) {
        RunOptions options;
        options.in_child = [fds] {
            for (const int fd : fds) ::close(fd);
        };
        return options;
    };
    const std::string usage = error_line(kUsage);
    expect_result(run({}, closing({0})), 1, "", usage);
    expect_result(run({}, closing({1})), 1, "", usage);
    expect_result(run({}, closing({2})), 1, "", "");
    expect_result(run({}, closing({0, 1, 2})), 1, "", "");
}

// The success line and the failure line when their writes fail. Each write fails with its error
// and never ends the process by a signal, under the default dispositions the tool inherits.

// Points descriptor `fd` of the child at what `open_target` returns.
std::function<void()> redirecting(int fd, std::function<int()> open_target,
                                  std::function<void()> then = {}) {
    return [fd, open_target, then] {
        const int target = open_target();
        if (target < 0) ::_exit(126);
        ::dup2(target, fd);
        if (target != fd) ::close(target);
        if (then) then();
    };
}

int closed_pipe() {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    ::close(fds[0]);
    return fds[1];
}

int socket_without_peer() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
    ::close(fds[1]);
    return fds[0];
}

std::function<void()> file_size_limit(rlim_t bytes) {
    return [bytes] {
        const rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    };
}

const std::string kFailedPrinting = "failed printing to stdout: ";

struct FailedWriteRow {
    const char* what;
    std::function<void()> in_child;
    std::string err;
    std::string written;  // what reached the output file
};

// Each row's run of a verifying tool: status 101 and the row's error, and the row's bytes in
// `output` where the row writes there.
void expect_failed_success_lines(const std::function<RunResult(RunOptions)>& run_verifying,
                                 const std::string& output, std::span<const FailedWriteRow> rows) {
    for (const FailedWriteRow& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(output.c_str());
        RunOptions options;
        options.in_child = row.in_child;
        expect_result(run_verifying(options), 101, "", row.err);
        if (fs::exists(output)) {
            EXPECT_EQ(test::read_file(output), row.written);
        }
    }
}

TEST_F(EndToEnd, AFailedWriteOfTheSuccessLineIsStatus101WithItsError) {
    const auto f = sign(random_bytes(100, 12));
    const FailedWriteRow rows[] = {
        {"pipe without a reader", redirecting(1, closed_pipe),
         kFailedPrinting + "Broken pipe (os error 32)\n", ""},
        {"socket without a peer", redirecting(1, socket_without_peer),
         kFailedPrinting + "Broken pipe (os error 32)\n", ""},
        {"full device", redirecting(1, [] { return ::open("/dev/full", O_WRONLY); }),
         kFailedPrinting + "No space left on device (os error 28)\n", ""},
    };
    expect_failed_success_lines(
        [&](RunOptions o) {
            return verify(f.encoded_key, "dist/update.bin", "dist/update.bin.sig", std::move(o));
        },
        path("output"), rows);
}

// Beyond RLIMIT_FSIZE a write raises SIGXFSZ, whose default ends the process.
TEST_F(EndToEnd, AWriteOfTheSuccessLineBeyondTheFileSizeLimitIsStatus101) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoResourceLimits;
    if (test::tool_is_wrapped())
        GTEST_SKIP() << "valgrind does not keep the tool's ignored SIGXFSZ";
    const auto f = sign(random_bytes(100, 12));
    const std::string output = path("output");
    const auto to_output = [output] {
        return ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };
    const FailedWriteRow rows[] = {
        {"file at its size limit", redirecting(1, to_output, file_size_limit(0)),
         kFailedPrinting + "File too large (os error 27)\n", ""},
        {"file size limit within the line", redirecting(1, to_output, file_size_limit(10)),
         kFailedPrinting + "File too large (os error 27)\n", std::string(kVerified).substr(0, 10)},
    };
    expect_failed_success_lines(
        [&](RunOptions o) {
            return verify(f.encoded_key, "dist/update.bin", "dist/update.bin.sig", std::move(o));
        },
        output, rows);
}

TEST_F(EndToEnd, AFailedWriteOfTheFailureLineKeepsStatus1) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoResourceLimits;
    if (test::tool_is_wrapped())
        GTEST_SKIP() << "valgrind does not keep the tool's ignored SIGXFSZ";
    const std::string output = path("errors");
    RunOptions options;
    options.in_child = redirecting(
        2, [output] { return ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); },
        file_size_limit(5));
    expect_result(run({}, options), 1, "", "");
    EXPECT_EQ(test::read_file(output), "Error");
}

TEST_F(EndToEnd, OutputThatTakesNoWritesStillVerifies) {
    const auto f = sign(random_bytes(100, 13));
    RunOptions read_only;
    read_only.in_child = redirecting(1, [] { return ::open("/dev/null", O_RDONLY); });
    expect_result(verify(f.encoded_key, "dist/update.bin", "dist/update.bin.sig", read_only), 0, "",
                  "");
}

TEST_F(EndToEnd, AClosedOutputStillVerifies) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoClosedDescriptors;
    const auto f = sign(random_bytes(100, 13));
    RunOptions closed;
    closed.in_child = [] { ::close(1); };
    expect_result(verify(f.encoded_key, "dist/update.bin", "dist/update.bin.sig", closed), 0, "",
                  "");
}

// Allocation failures: a child whose address space is limited.

std::function<void()> address_space_limit(rlim_t bytes) {
    return [bytes] {
        const rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
    };
}

TEST_F(EndToEnd, MemoryThatCannotBeHadIsOutOfMemory) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoResourceLimits;
    if (!address_space_can_be_limited())
        GTEST_SKIP() << "the tool runs under a sanitizer or a wrapper";
    // Larger than the first small reads, which a smaller payload never goes past.
    const auto f = sign(random_bytes(kChunk / 4, 14));
    constexpr std::size_t kLimit = std::size_t{64} << 20;
    constexpr std::size_t kStep = std::size_t{64} << 10;
    RunOptions limited;
    limited.in_child = address_space_limit(kLimit);
    // White space ahead of the encoded signature makes the file's text as large as wanted; it is
    // trimmed before decoding, so only the text itself takes that much memory.
    const auto pad_signature = [&](std::size_t blank) {
        write("padded.sig", std::string(blank, ' ') + f.encoded_signature);
    };

    // The signature file's text: reserved at the file's size, or grown while a pipe is read.
    pad_signature(kLimit);
    expect_failure(run({"dist/missing.bin", "padded.sig", ""}, limited), kOutOfMemory);
    RunOptions through_pipe = limited;
    through_pipe.stdin_from_data = true;
    through_pipe.stdin_data = std::string(kLimit, ' ');
    expect_failure(run({"dist/missing.bin", "/dev/stdin", ""}, through_pipe), kOutOfMemory);

    // The chunk buffer. The smallest limit under which a run gets as far as the payload's open
    // is found by bisection (with the payload missing, such a run ends in NotFound); a little
    // more room than that is enough for the rest of the run's allocations but not for the
    // 1 MiB buffer, which is allocated last.
    std::size_t too_small = 0;
    std::size_t enough = std::size_t{256} << 20;
    while (enough - too_small > kStep) {
        const std::size_t middle = (too_small + enough) / 2 / kStep * kStep;
        RunOptions at_middle;
        at_middle.in_child = address_space_limit(middle);
        const RunResult r = run({"dist/missing.bin", "dist/update.bin.sig", ""}, at_middle);
        (r.err == error_line(kNotFound) ? enough : too_small) = middle;
    }
    RunOptions no_room_for_the_buffer;
    no_room_for_the_buffer.in_child = address_space_limit(enough + 4 * kStep);
    expect_failure(
        verify(f.encoded_key, "dist/update.bin", "dist/update.bin.sig", no_room_for_the_buffer),
        kOutOfMemory);
    // Room for the buffer is all the run lacked.
    RunOptions room_for_the_buffer;
    room_for_the_buffer.in_child = address_space_limit(enough + 2 * kChunk);
    expect_verified(
        verify(f.encoded_key, "dist/update.bin", "dist/update.bin.sig", room_for_the_buffer));
}

// The tool starts as the foreground job of a session it leads, reading the payload from the
// terminal; a helper in the session takes the foreground once the tool has read part of it. The
// tool's process group is then an orphaned background group (its parent, the test, is in
// another session), and its next read of the terminal fails with EIO.
TEST_F(EndToEnd, APayloadReadThatFailsAfterSomeChunksEndsTheRunWithItsError) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoTerminal;
    const Terminal terminal(false);
    const auto payload = random_bytes(kChunk / 2 + 4096, 15);
    const auto f = test::sign_payload(payload, {});
    write("terminal.sig", f.encoded_signature);
    const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
    RunOptions options;
    options.in_child = test::read_fails_after(terminal, bytes);
    expect_failure(run({terminal.slave(), "terminal.sig", f.encoded_key}, options),
                   "Os { code: 5, kind: Uncategorized, message: \"Input/output error\" }");
}

// With TOSTOP set, a background job that writes to the terminal is stopped by SIGTTOU until it
// is continued, and the write is then made: job control, which the tool leaves alone.
TEST_F(EndToEnd, ABackgroundWriteToTheTerminalWaitsForTheForeground) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoTerminal;
    if (test::tool_is_wrapped()) GTEST_SKIP() << "valgrind does not stop on SIGTTOU";
    const auto f = sign(random_bytes(100, 16));
    const Terminal terminal(true);
    RunOptions options;
    // The child is a small job-control shell: it runs the tool as a background job of its
    // session, sees it stop, gives it the foreground, continues it, and passes on its status
    // and what it wrote to the terminal.
    options.in_child = [&terminal] {
        const int fd = terminal.become_controlling_process();
        ::signal(SIGTTOU, SIG_IGN);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::signal(SIGTTOU, SIG_DFL);
            ::dup2(fd, 1);
            ::close(fd);
            return;  // runs the tool
        }
        ::setpgid(job, job);
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) != job) ::_exit(90);
        if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGTTOU) ::_exit(91);
        if (!terminal.written().empty()) ::_exit(92);
        if (::tcsetpgrp(fd, job) != 0 || ::kill(-job, SIGCONT) != 0) ::_exit(93);
        if (::waitpid(job, &status, 0) != job || !WIFEXITED(status)) ::_exit(94);
        write_all_to(1, terminal.written());
        ::_exit(WEXITSTATUS(status));
    };
    expect_verified(verify(f.encoded_key, "dist/update.bin", "dist/update.bin.sig", options));
}

// In an orphaned process group nobody could continue a stopped job: the background write fails
// with EIO instead, and the success line is reported lost.
TEST_F(EndToEnd, ABackgroundWriteFromAnOrphanedGroupIsStatus101) {
    if (test::tool_runs_on_windows()) GTEST_SKIP() << kNoTerminal;
    const auto f = sign(random_bytes(100, 17));
    const Terminal terminal(true);
    RunOptions options;
    options.in_child = [&terminal] {
        const int fd = terminal.become_controlling_process();
        const pid_t helper = take_foreground(fd);
        int status = 0;
        if (::waitpid(helper, &status, 0) != helper || status != 0) ::_exit(95);
        ::dup2(fd, 1);
        ::close(fd);
    };
    expect_result(verify(f.encoded_key, "dist/update.bin", "dist/update.bin.sig", options), 101, "",
                  "failed printing to stdout: Input/output error (os error 5)\n");
    EXPECT_EQ(terminal.written(), "");
}

}  // namespace
}  // namespace quillgate
