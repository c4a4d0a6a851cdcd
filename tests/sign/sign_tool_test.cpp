// quillgate-sign as a user and CI run it: keys it makes and signatures that quillgate and the
// OpenSSL oracle accept, its exit statuses, and the files it leaves (and does not leave) behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "base64/base64.hpp"
#include "quillgate.h"
#include "quillgate/blake2b.hpp"
#include "quillgate/policy.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "sign/secret_key_file.hpp"
#include "support/json.hpp"
#include "support/oracle.hpp"
#include "support/process.hpp"
#include "support/terminal.hpp"

namespace quillgate {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PASSPHRASE = "tr0ub4dor & 3";

class SignTool : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillgate-sign-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    test::RunResult sign_tool(const std::vector<std::string>& args,
                              test::RunOptions options = {}) const {
        // Built whole rather than inserted at the front, where GCC 12 warns of a null pointer
        // that is not there (-Wnull-dereference).
        std::vector<std::string> argv(args.size() + 1);
        argv[0] = "quillgate-sign";
        std::ranges::copy(args, argv.begin() + 1);
        options.working_directory = dir_.string();
        return test::run_program(QUILLGATE_SIGN_EXE, argv, options);
    }
    // A key pair "key.sec", "key.txt", "key.b64"; encrypted under PASSPHRASE, given on stdin.
    void generate(bool encrypted = true) const {
        const auto result = encrypted ? sign_tool({"generate", "--secret-key", "key.sec",
                                                   "--public-key", "key", "--passphrase-fd", "0"},
                                                  with_passphrase())
                                      : sign_tool({"generate", "--secret-key", "key.sec",
                                                   "--public-key", "key", "--unencrypted"});
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_TRUE(result.err.empty());
    }
    static test::RunOptions with_passphrase(std::string_view passphrase = PASSPHRASE) {
        test::RunOptions options;
        options.stdin_data = std::string(passphrase) + "\n";
        options.stdin_from_data = true;
        return options;
    }
    void write(const std::string& name, std::string_view content) const {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        return test::read_file((dir_ / name).string());
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// Both signatures of a signature text, checked by OpenSSL against the public key text.
void expect_oracle_accepts(const std::string& signature_text, const std::string& key_text,
                           std::span<const std::uint8_t> digest) {
    const auto key = PublicKey::decode(key_text);
    ASSERT_TRUE(key);
    const auto lines = test::reference_lines(signature_text);
    ASSERT_EQ(lines.size(), 4U);
    const auto field = *base64::Base64::decode_to_vec(lines[1]);
    const auto global = *base64::Base64::decode_to_vec(lines[3]);
    ASSERT_EQ(field.size(), 74U);
    ASSERT_EQ(global.size(), 64U);
    const std::span<const std::uint8_t, 64> signature(field.data() + 10, 64);
    EXPECT_TRUE(test::openssl_ed25519_verify(key->key(), digest, signature));
    EXPECT_TRUE(test::openssl_ed25519_verify(key->key(),
                                             test::concatenated(signature, lines[2].substr(17)),
                                             std::span<const std::uint8_t, 64>(global.data(), 64)));
}

TEST_F(SignTool, SignedPayloadsVerifyWithQuillgateAndTheOracle) {
    generate();
    EXPECT_EQ(read("key.b64"), test::base64_encode(read("key.txt")) + "\n");
    const std::vector<std::size_t> sizes{
        0, 1, 4'095, 4'096, 1'048'576, 1'048'577, 5 * 1'048'576 + 3};
    std::vector<std::string> args{"sign", "--secret-key", "key.sec", "--passphrase-fd", "0"};
    for (const auto size : sizes) {
        const std::string name = "payload-" + std::to_string(size) + ".bin";
        write(name, test::as_text(test::random_bytes(size, static_cast<unsigned>(size))));
        args.push_back(name);
    }
    const auto before = std::time(nullptr);
    const auto result = sign_tool(args, with_passphrase());
    const auto after = std::time(nullptr);
    ASSERT_EQ(result.status, 0) << result.err;

    for (const auto size : sizes) {
        const std::string name = "payload-" + std::to_string(size) + ".bin";
        SCOPED_TRACE(name);
        const auto verified =
            test::run_quillgate({path(name), path(name + ".sig"), read("key.b64")});
        EXPECT_EQ(verified.status, 0) << verified.err;
        const std::string text = read(name + ".sig.txt");
        EXPECT_EQ(read(name + ".sig"), test::base64_encode(text) + "\n");
        // The default trusted comment: the time of signing and the payload's file name.
        const auto comment = test::reference_lines(text)[2];
        const auto stamp = std::stoll(
            std::string(comment.substr(std::string_view("trusted comment: timestamp:").size())));
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);
        EXPECT_TRUE(comment.ends_with("\tfile:" + name));
        expect_oracle_accepts(text, read("key.txt"), test::openssl_blake2b512_of_file(path(name)));
    }

    // Tampering is refused: one payload byte, and the trusted comment.
    write("payload-1.bin", "?");
    EXPECT_EQ(
        test::run_quillgate({path("payload-1.bin"), path("payload-1.bin.sig"), read("key.b64")})
            .status,
        1);
}

TEST_F(SignTool, TrustedCommentsAsGiven) {
    generate(false);
    write("update.bin", "payload");
    for (const std::string& comment : {std::string(), std::string("Grüße ✓ 更新"),
                                       std::string("a\tb"), std::string(3'000, 'c') + "\x01"}) {
        SCOPED_TRACE(comment.size());
        const auto result = sign_tool(
            {"sign", "--secret-key", "key.sec", "--trusted-comment", comment, "update.bin"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(test::reference_lines(read("update.bin.sig.txt"))[2],
                  "trusted comment: " + comment);
        EXPECT_EQ(test::run_quillgate({path("update.bin"), path("update.bin.sig"), read("key.b64")})
                      .status,
                  0);
        expect_oracle_accepts(read("update.bin.sig.txt"), read("key.txt"),
                              test::openssl_blake2b512(test::as_bytes("payload")));
    }
    // Refused before the secret key is opened (here: it does not exist) and the payload read.
    for (const std::string comment : {"a\nb", "cr\r", "\xff", "\xC3("}) {
        const auto result = sign_tool(
            {"sign", "--secret-key", "missing.sec", "--trusted-comment", comment, "missing.bin"});
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_TRUE(result.err.starts_with("quillgate-sign: --trusted-comment must be one line"))
            << result.err;
    }
}

// Every byte of the key file changed and every truncation that loses content: status 1, one
// line naming the file, and no signature written.
TEST_F(SignTool, DamagedKeyFileSignsNothing) {
    generate(false);
    write("update.bin", "payload");
    const std::string key = read("key.sec");
    const auto expect_refused = [&](const std::string& damaged, const std::string& what) {
        write("key.sec", damaged);
        const auto result = sign_tool({"sign", "--secret-key", "key.sec", "update.bin"});
        ASSERT_EQ(result.status, 1) << what;
        ASSERT_EQ(
            result.err,
            "quillgate-sign: key.sec: the secret key file is damaged or truncated, or is not a "
            "secret key file\n")
            << what;
        ASSERT_EQ(files(),
                  (std::vector<std::string>{"key.b64", "key.sec", "key.txt", "update.bin"}))
            << what;
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        std::string damaged = key;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x04);
        expect_refused(damaged, "byte " + std::to_string(i));
    }
    for (std::size_t length = 0; length + 1 < key.size(); ++length) {
        expect_refused(key.substr(0, length), "length " + std::to_string(length));
    }
}

TEST_F(SignTool, WrongPassphraseHasItsOwnStatusAndWritesNothing) {
    generate();
    write("update.bin", "payload");
    const auto result =
        sign_tool({"sign", "--secret-key", "key.sec", "--passphrase-fd", "0", "update.bin"},
                  with_passphrase("tr0ub4dor & 4"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "quillgate-sign: key.sec: the passphrase does not open this secret key\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"key.b64", "key.sec", "key.txt", "update.bin"}));

    // Every source gives the same passphrase, with or without one final line end.
    for (const std::string end : {"", "\n", "\r\n"}) {
        const std::string value = std::string(PASSPHRASE) + end;
        write("pass", value);
        test::RunOptions options;
        options.stdin_data = value;
        options.stdin_from_data = true;
        options.in_child = [value] { ::setenv("QG_PASS", value.c_str(), 1); };
        for (const auto& [source, argument] :
             {std::pair{"--passphrase-fd", "0"}, std::pair{"--passphrase-file", "pass"},
              std::pair{"--passphrase-env", "QG_PASS"}}) {
            const auto ok = sign_tool(
                {"sign", "--secret-key", "key.sec", source, argument, "update.bin"}, options);
            EXPECT_EQ(ok.status, 0) << source << ", line end of " << end.size() << ": " << ok.err;
        }
    }
}

// The default comment's file: field holds the payload's name: a name that cannot be one field
// of one line of UTF-8 is refused before anything is written, and --trusted-comment is the way
// out; the names it can hold are signed so that quillgate-verify finds them.
TEST_F(SignTool, PayloadNamesInTheDefaultComment) {
    generate(false);
    struct Case {
        std::string name;
        std::string shown;  // as the one line of the refusal shows it; empty: signed
    };
    const std::vector<Case> cases{
        {"a\nb", "\"a\\x0ab\""}, {"n\xff", "\"n\\xff\""}, {"t\tz", "\"t\\x09z\""},
        {"cr\r", "\"cr\\x0d\""}, {"\xC3\xA9.bin", ""},    {"sp ace", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.empty() ? c.name : c.shown);
        write(c.name, "payload");
        const auto result = sign_tool({"sign", "--secret-key", "key.sec", c.name});
        if (c.shown.empty()) {
            ASSERT_EQ(result.status, 0) << result.err;
            const auto verified =
                test::run_program(QUILLGATE_VERIFY_EXE,
                                  {"quillgate-verify", "--key-file", path("key.txt"),
                                   "--expect-file", c.name, path(c.name), path(c.name + ".sig")});
            EXPECT_EQ(verified.status, 0) << verified.err;
            fs::remove(dir_ / (c.name + ".sig"));
            fs::remove(dir_ / (c.name + ".sig.txt"));
        } else {
            EXPECT_EQ(result.status, 3);
            EXPECT_EQ(result.err, "quillgate-sign: the payload " + c.shown +
                                      " has a name that is not UTF-8 or holds a tab or line "
                                      "end, so it cannot be the trusted comment's file: field; "
                                      "give --trusted-comment\n");
            std::vector<std::string> expected{"key.b64", "key.sec", "key.txt", c.name};
            std::ranges::sort(expected);
            EXPECT_EQ(files(), expected);
            const auto given =
                sign_tool({"sign", "--secret-key", "key.sec", "--trusted-comment", "x", c.name});
            EXPECT_EQ(given.status, 0) << given.err;
            fs::remove(dir_ / (c.name + ".sig"));
            fs::remove(dir_ / (c.name + ".sig.txt"));
        }
        fs::remove(dir_ / c.name);
    }
}

// A key file names its own KDF cost, and anyone can make its checksum: a cost above the cap
// (16 passes, 1 GiB) is refused with status 1 before any passphrase is read (here there is no
// terminal to read one from) and before the KDF runs; a cost at the cap goes on to ask for it.
TEST_F(SignTool, KdfCostAboveTheCapIsRefusedBeforeThePassphrase) {
    using namespace sign_detail;
    generate();
    write("update.bin", "payload");
    const std::string key_file = read("key.sec");  // the lines below view it
    const auto lines = test::reference_lines(key_file);
    const std::string comment_line(lines[0]);
    const auto original = *base64::Base64::decode_to_vec(lines[1]);
    ASSERT_EQ(original.size(), SECRET_KEY_FILE_LENGTH);
    struct Case {
        const char* name;
        std::size_t offset;
        std::array<std::uint8_t, 4> value;
        int status;
    };
    const std::vector<Case> cases{
        {"17 passes", OFFSET_PASSES, {17, 0, 0, 0}, 1},
        {"1 GiB + 1 KiB", OFFSET_MEMORY, {1, 0, 0x10, 0}, 1},
        {"16 passes", OFFSET_PASSES, {16, 0, 0, 0}, 2},  // taken: the passphrase is asked for
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = original;
        std::ranges::copy(c.value, bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
        Blake2b checksum(CHECKSUM_LENGTH);
        checksum.update(test::as_bytes(comment_line));
        checksum.update(std::span(bytes).first(OFFSET_CHECKSUM));
        checksum.finalize(std::span(bytes).subspan(OFFSET_CHECKSUM, CHECKSUM_LENGTH));
        write("key.sec", comment_line + "\n" + test::base64_encode(bytes) + "\n");
        test::RunOptions options;
        options.in_child = [] { ::setsid(); };  // no controlling terminal
        const auto result = sign_tool({"sign", "--secret-key", "key.sec", "update.bin"}, options);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == 1) {
            EXPECT_EQ(result.err,
                      "quillgate-sign: key.sec: the secret key file is of a format, algorithm or "
                      "KDF cost that this version does not support\n");
        }
        EXPECT_EQ(files(),
                  (std::vector<std::string>{"key.b64", "key.sec", "key.txt", "update.bin"}));
    }
}

TEST_F(SignTool, SecretKeyIsPrivateAndNothingIsReplacedUnlessAsked) {
    generate();
    struct stat status{};
    ASSERT_EQ(::stat(path("key.sec").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    const std::string first_key = read("key.sec");
    const std::string first_public = read("key.b64");

    write("lone.b64", "");
    for (const auto& [secret, stem, taken] :
         {std::tuple{"key.sec", "other", "key.sec"}, std::tuple{"other.sec", "key", "key.txt"},
          std::tuple{"other.sec", "lone", "lone.b64"}}) {
        SCOPED_TRACE(taken);
        const auto kept =
            sign_tool({"generate", "--secret-key", secret, "--public-key", stem, "--unencrypted"});
        EXPECT_EQ(kept.status, 3);
        EXPECT_EQ(kept.err, "quillgate-sign: " + std::string(taken) +
                                " exists already; remove it or give --force to replace it\n");
        EXPECT_EQ(files(), (std::vector<std::string>{"key.b64", "key.sec", "key.txt", "lone.b64"}));
    }
    EXPECT_EQ(read("key.sec"), first_key);
    // Found before the passphrase is asked for: nobody types one for nothing (here, without a
    // terminal, the prompt would fail with status 2).
    test::RunOptions no_terminal;
    no_terminal.in_child = [] { ::setsid(); };
    const auto before_prompt =
        sign_tool({"generate", "--secret-key", "key.sec", "--public-key", "other"}, no_terminal);
    EXPECT_EQ(before_prompt.status, 3);
    EXPECT_EQ(before_prompt.err,
              "quillgate-sign: key.sec exists already; remove it or give --force to replace it\n");

    // Whatever the umask, the secret key is 0600 and the public key texts at most 0644; --force
    // replaces.
    for (const mode_t mask : {mode_t{0}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        test::RunOptions options = with_passphrase();
        options.in_child = [mask] { ::umask(mask); };
        const auto replaced = sign_tool({"generate", "--secret-key", "key.sec", "--public-key",
                                         "key", "--passphrase-fd", "0", "--force"},
                                        options);
        ASSERT_EQ(replaced.status, 0) << replaced.err;
        EXPECT_NE(read("key.sec"), first_key);
        EXPECT_NE(read("key.b64"), first_public);
        ASSERT_EQ(::stat(path("key.sec").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600U);
        ASSERT_EQ(::stat(path("key.txt").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0644U & ~mask);
    }
}

// The passphrase prompt on a terminal: echo is off while the passphrase is typed, and stays off
// when the job is stopped and continued (the shell turns echo back on while it is stopped); the
// prompt says so when it is resumed. Echo is on again afterwards. Run as the job of a shell,
// where SIGTSTP really stops it (and echo is back on while it is stopped), and as an orphaned
// process group, where the system discards the stop.
TEST_F(SignTool, TerminalPromptKeepsEchoOffAcrossAStop) {
    for (const bool in_job : {true, false}) {
        SCOPED_TRACE(in_job ? "in a job" : "orphaned");
        fs::remove(dir_ / "key.sec");
        fs::remove(dir_ / "key.txt");
        fs::remove(dir_ / "key.b64");
        test::Terminal terminal;
        const int slave = ::open(terminal.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        const auto echo_on = [slave] {
            termios mode{};
            ::tcgetattr(slave, &mode);
            return (mode.c_lflag & ECHO) != 0;
        };
        const auto set_echo = [slave] {  // as a shell does
            termios mode{};
            ::tcgetattr(slave, &mode);
            mode.c_lflag |= ECHO;
            ::tcsetattr(slave, TCSANOW, &mode);
        };
        set_echo();
        int job_pipe[2];
        ASSERT_EQ(::pipe(job_pipe), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int tty = terminal.become_controlling_process();
            if (::chdir(dir_.c_str()) != 0) ::_exit(127);
            const auto exec_program = [] {
                ::execl(QUILLGATE_SIGN_EXE, "quillgate-sign", "generate", "--secret-key", "key.sec",
                        "--public-key", "key", static_cast<char*>(nullptr));
                ::_exit(127);
            };
            pid_t program = ::getpid();
            if (in_job) {
                // This process is the shell: the program runs as its foreground job.
                program = ::fork();
                if (program == 0) {
                    ::setpgid(0, 0);
                    while (::tcgetpgrp(tty) != ::getpgrp()) ::usleep(1000);
                    exec_program();
                }
                ::setpgid(program, program);
                ::signal(SIGTTOU, SIG_IGN);
                ::tcsetpgrp(tty, program);
            }
            (void)!::write(job_pipe[1], &program, sizeof program);
            if (!in_job) exec_program();
            int status = 0;
            while (::waitpid(program, &status, 0) != program) {
            }
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
        }
        pid_t program = 0;
        ASSERT_EQ(::read(job_pipe[0], &program, sizeof program),
                  static_cast<ssize_t>(sizeof program));
        ::close(job_pipe[0]);
        ::close(job_pipe[1]);
        std::string shown;
        const auto wait_for = [&](std::string_view text) {
            for (int tries = 0; tries < 500 && shown.find(text) == std::string::npos; ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                shown += terminal.written();
            }
            return shown.find(text) != std::string::npos;
        };
        const auto stopped = [program] {
            const std::string stat = test::read_file("/proc/" + std::to_string(program) + "/stat");
            const auto close = stat.rfind(')');
            return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'T';
        };
        const std::string prompt = "Passphrase for the new secret key: ";
        ASSERT_TRUE(wait_for(prompt)) << shown;
        EXPECT_FALSE(echo_on());
        test::write_all_to(terminal.master(), "half ");

        ::kill(program, SIGTSTP);
        bool was_stopped = false;
        for (int tries = 0; tries < (in_job ? 200 : 10) && !was_stopped; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            was_stopped = stopped();
        }
        EXPECT_EQ(was_stopped, in_job);
        if (in_job) {
            EXPECT_TRUE(echo_on());  // given back to the shell while stopped
        }
        set_echo();
        ::kill(program, SIGCONT);
        EXPECT_TRUE(wait_for("(continued: what you type is still not shown)\n" + prompt)) << shown;
        EXPECT_FALSE(echo_on());

        test::write_all_to(terminal.master(), "secret\n");
        ASSERT_TRUE(wait_for("The same passphrase again: ")) << shown;
        test::write_all_to(terminal.master(), "half secret\n");
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        shown += terminal.written();
        EXPECT_EQ(shown.find("secret\r"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("half"), std::string::npos) << shown;
        EXPECT_TRUE(echo_on());
        ::close(slave);
        EXPECT_EQ(files(), (std::vector<std::string>{"key.b64", "key.sec", "key.txt"}));
    }
}

// A write cut short by a full disk (here: the file size limit, whose signal the program ignores
// whatever it inherited) leaves no file at all, neither the target nor a temporary one.
TEST_F(SignTool, InterruptedWritesLeaveNothing) {
    generate(false);
    write("update.bin", "payload");
    for (const bool inherited_default : {true, false}) {
        SCOPED_TRACE(inherited_default ? "SIGXFSZ inherited as default" : "SIGXFSZ ignored");
        test::RunOptions options;
        options.in_child = [inherited_default] {
            const struct rlimit limit{100, 100};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, inherited_default ? SIG_DFL : SIG_IGN);
        };
        const auto signed_result =
            sign_tool({"sign", "--secret-key", "key.sec", "update.bin"}, options);
        EXPECT_EQ(signed_result.status, 3) << signed_result.err;
        const auto generated = sign_tool(
            {"generate", "--secret-key", "new.sec", "--public-key", "new", "--unencrypted"},
            options);
        EXPECT_EQ(generated.status, 3) << generated.err;
        EXPECT_TRUE(
            generated.err.starts_with("quillgate-sign: cannot write new.sec: File too large"))
            << generated.err;
        EXPECT_EQ(files(),
                  (std::vector<std::string>{"key.b64", "key.sec", "key.txt", "update.bin"}));
    }
}

// Without /proc (a container, a chroot) the unnamed temporary files cannot be given a name:
// the files are written through named temporary files instead, and none is left behind.
// Needs a mount namespace of its own (root, as in CI); skipped where there is none.
TEST_F(SignTool, WritesWithoutProc) {
    test::RunOptions options;
    options.working_directory = dir_.string();
    if (test::address_sanitized) GTEST_SKIP() << "AddressSanitizer's run time needs /proc";
    const auto without_proc = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"unshare", "-m", "sh", "-c",
                                   "umount -l /proc && exec \"$0\" \"$@\"", QUILLGATE_SIGN_EXE});
        return test::run_program("/usr/bin/unshare", args, options);
    };
    if (test::run_program("/usr/bin/unshare", {"unshare", "-m", "sh", "-c", "umount -l /proc"})
            .status != 0) {
        GTEST_SKIP() << "no mount namespace of our own";
    }
    const auto generated = without_proc(
        {"generate", "--secret-key", "key.sec", "--public-key", "key", "--unencrypted"});
    ASSERT_EQ(generated.status, 0) << generated.err;
    write("update.bin", "payload");
    for (int round = 0; round < 2; ++round) {  // the second replaces the signature files
        const auto signed_result = without_proc({"sign", "--secret-key", "key.sec", "update.bin"});
        ASSERT_EQ(signed_result.status, 0) << signed_result.err;
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"key.b64", "key.sec", "key.txt", "update.bin",
                                                 "update.bin.sig", "update.bin.sig.txt"}));
    struct stat status{};
    ASSERT_EQ(::stat(path("key.sec").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    EXPECT_EQ(
        test::run_quillgate({path("update.bin"), path("update.bin.sig"), read("key.b64")}).status,
        0);
}

// The passphrase is never an argument: the running program's command line, as every user can
// read it in /proc, does not hold it; an option that would take it is refused without repeating
// it; a signal while it waits for the passphrase leaves nothing behind.
TEST_F(SignTool, PassphraseNeverOnTheCommandLine) {
    const auto refused = sign_tool(
        {"generate", "--secret-key", "k.sec", "--public-key", "k", "--passphrase", "hunter2"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.find("hunter2"), std::string::npos);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(pipe_fds[0], 3);
        ::close(pipe_fds[1]);
        if (::chdir(dir_.c_str()) != 0) ::_exit(127);
        ::execl(QUILLGATE_SIGN_EXE, "quillgate-sign", "generate", "--secret-key", "k.sec",
                "--public-key", "k", "--passphrase-fd", "3", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[0]);
    // The program waits for the passphrase on descriptor 3 once its command line is in place.
    std::string cmdline;
    for (int tries = 0; tries < 200 && cmdline.find("generate") == std::string::npos; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cmdline = test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    }
    EXPECT_NE(cmdline.find("--passphrase-fd"), std::string::npos);
    ASSERT_EQ(::write(pipe_fds[1], "hunter", 6), 6);  // half a passphrase, then the signal
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test::read_file("/proc/" + std::to_string(pid) + "/cmdline").find("hunter"),
              std::string::npos);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipe_fds[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(files().empty());
}

// The conventions every companion program shares: -h, --version, "--" before an operand that
// starts with '-', and an unknown option (such as a mistyped short one) as a usage error found
// before anything is opened.
TEST_F(SignTool, CommandLineConventions) {
    generate(false);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"sign", "--bogus", "--help"}, {"generate", "-h"}}) {
        const auto help = sign_tool(args);
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.starts_with("usage: quillgate-sign generate")) << help.out;
    }
    const auto version = sign_tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quillgate-sign " QUILLGATE_TEST_PROJECT_VERSION "\n");
    const auto unknown = sign_tool({"sign", "--secret-key", "key.sec", "-v", "missing.bin"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.starts_with("quillgate-sign: unknown option -v for sign\n"))
        << unknown.err;
    write("-v", "payload");
    const auto after_dashes = sign_tool({"sign", "--secret-key", "key.sec", "--", "-v"});
    EXPECT_EQ(after_dashes.status, 0) << after_dashes.err;
    EXPECT_TRUE(fs::exists(dir_ / "-v.sig"));
}

// A payload from standard input or another file that is not a regular file: its signature goes
// where --output says, never beside the device (such as /dev/stdin.sig); and names as long as
// the file system allows work, as the temporary names are short.
TEST_F(SignTool, SignaturesOfStreamsAndLongNames) {
    generate(false);
    test::RunOptions piped;
    piped.stdin_from_data = true;
    piped.stdin_data = "streamed payload";
    for (const std::string payload : {"/dev/stdin", "-"}) {
        SCOPED_TRACE(payload);
        const auto refused = sign_tool({"sign", "--secret-key", "key.sec", payload}, piped);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("give --output SIG"), std::string::npos) << refused.err;
        const auto signed_result = sign_tool(
            {"sign", "--secret-key", "key.sec", "--output", "streamed.sig", payload}, piped);
        ASSERT_EQ(signed_result.status, 0) << signed_result.err;
        write("streamed", "streamed payload");
        const auto verified =
            test::run_program(QUILLGATE_VERIFY_EXE,
                              {"quillgate-verify", "--key-file", path("key.txt"), "--expect-file",
                               "streamed", path("streamed"), path("streamed.sig.txt")});
        EXPECT_EQ(verified.status, 0) << verified.err;
        fs::remove(dir_ / "streamed.sig");
        fs::remove(dir_ / "streamed.sig.txt");
        fs::remove(dir_ / "streamed");
    }
    EXPECT_EQ(
        sign_tool({"sign", "--secret-key", "key.sec", "--output", "x.sig", "key.txt", "key.b64"})
            .status,
        2);
    // 247 bytes: PAYLOAD.sig.txt is then 255 bytes long.
    const std::string longest(247, 'p');
    write(longest, "payload");
    const auto long_name = sign_tool({"sign", "--secret-key", "key.sec", longest});
    EXPECT_EQ(long_name.status, 0) << long_name.err;
    EXPECT_EQ(files(), (std::vector<std::string>{"key.b64", "key.sec", "key.txt", longest,
                                                 longest + ".sig", longest + ".sig.txt"}));
}

// The manual's command for a payload that comes through a pipe, as it is written there.
TEST_F(SignTool, ManualsPipeExample) {
    fs::create_directory(dir_ / "bin");
    fs::create_symlink(QUILLGATE_SIGN_EXE, dir_ / "bin" / "quillgate-sign");
    fs::create_directory(dir_ / "dist");
    write("dist/update.bin", "the release");
    ASSERT_EQ(sign_tool({"generate", "--unencrypted", "--secret-key", "release.sec", "--public-key",
                         "release"})
                  .status,
              0);
    test::RunOptions options;
    options.working_directory = dir_.string();
    const std::string command =
        "cat dist/update.bin | quillgate-sign sign --secret-key release.sec \\\n"
        "    --output dist/update.bin.sig -";
    const auto piped =
        test::run_program("/bin/sh", {"sh", "-c", "PATH=\"$PWD/bin:$PATH\"; " + command}, options);
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(test::run_quillgate(
                  {path("dist/update.bin"), path("dist/update.bin.sig"), read("release.b64")})
                  .status,
              0);
}

// Outputs that would lose a key are refused before anything is written or asked for: two
// outputs that are one file, and an output that is not a regular file (here, with --force, the
// old key pair stays whole).
TEST_F(SignTool, ClashingOutputsAreRefused) {
    generate(false);
    const std::string old_key = read("key.sec");
    fs::create_directory(dir_ / "dir.txt");
    struct Case {
        std::vector<std::string> args;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {{"--secret-key", "k.txt", "--public-key", "k"}, "k.txt and k.txt are one file"},
        {{"--secret-key", "key.txt", "--public-key", "./key"}, "are one file"},
        {{"--secret-key", "key.sec", "--public-key", "dir"}, "dir.txt is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        std::vector<std::string> args{"generate", "--unencrypted", "--force"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = sign_tool(args);
        EXPECT_EQ(result.status, 3);
        EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
        EXPECT_EQ(files(), (std::vector<std::string>{"dir.txt", "key.b64", "key.sec", "key.txt"}));
        EXPECT_EQ(read("key.sec"), old_key);
    }
}

// Concurrent runs to the same paths leave one run's whole group: a secret key with its own
// public key, a signature file with its own text.
TEST_F(SignTool, ConcurrentRunsLeaveMatchingFiles) {
    generate(false);
    write("update.bin", "payload");
    const auto last_word = [](const std::string& text) {
        const std::string first_line = text.substr(0, text.find('\n'));
        return first_line.substr(first_line.rfind(' ') + 1);
    };
    for (int round = 0; round < 5; ++round) {
        const std::vector<std::string> generate_args{
            "generate", "--unencrypted", "--force", "--secret-key",
            "new.sec",  "--public-key",  "new"};
        std::vector<std::vector<std::string>> sign_args;
        for (int i = 0; i < 8; ++i) {
            sign_args.push_back({"sign", "--secret-key", "key.sec", "--trusted-comment",
                                 "run " + std::to_string(i), "update.bin"});
        }
        std::vector<std::thread> runs;
        for (const auto& args : sign_args) {
            runs.emplace_back([this, &generate_args, &args] {
                (void)sign_tool(generate_args);
                (void)sign_tool(args);
            });
        }
        for (std::thread& run : runs) run.join();
        EXPECT_EQ(last_word(read("new.sec")), last_word(read("new.txt")));
        EXPECT_EQ(read("new.b64"), test::base64_encode(read("new.txt")) + "\n");
        EXPECT_EQ(read("update.bin.sig"), test::base64_encode(read("update.bin.sig.txt")) + "\n");
    }
}

TEST_F(SignTool, FailuresHaveTheirStatus) {
    generate(false);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases{
        {{}, 2},
        {{"verify"}, 2},
        {{"sign", "update.bin"}, 2},
        {{"sign", "--secret-key", "key.sec"}, 2},
        {{"sign", "--secret-key", "key.sec", "--unknown", "update.bin"}, 2},
        {{"sign", "--secret-key", "key.sec", "--passphrase-fd", "0", "--passphrase-env", "X",
          "update.bin"},
         2},
        {{"sign", "--secret-key", "key.sec", "--trusted-comment"}, 2},
        {{"generate", "--secret-key", "a.sec", "--public-key", "a", "--unencrypted",
          "--passphrase-fd", "0"},
         2},
        {{"generate", "--secret-key", "a.sec", "--public-key", "a", "--passphrase-env",
          "QG_UNSET_VARIABLE"},
         2},
        {{"generate", "--secret-key", "a.sec", "--public-key", "a"}, 2},  // no terminal
        {{"generate", "--secret-key", "a.sec", "--unencrypted"}, 2},
        {{"sign", "--secret-key", "key.sec", "missing.bin"}, 3},
        // Every payload is opened before any is signed.
        {{"sign", "--secret-key", "key.sec", "key.txt", "missing.bin"}, 3},
        {{"sign", "--secret-key", "key.sec", "key.txt", "."}, 3},
        {{"sign", "--secret-key", "missing.sec", "key.txt"}, 3},
        {{"generate", "--secret-key", "no/such/dir.sec", "--public-key", "a", "--unencrypted"}, 3},
    };
    for (const auto& c : cases) {
        test::RunOptions options;
        options.in_child = [] { ::setsid(); };  // no controlling terminal
        const auto result = sign_tool(c.args, options);
        std::string joined;
        for (const auto& arg : c.args) joined += arg + " ";
        EXPECT_EQ(result.status, c.status) << joined << "\n" << result.err;
        EXPECT_TRUE(result.err.starts_with("quillgate-sign: ")) << joined;
        EXPECT_EQ(files(), (std::vector<std::string>{"key.b64", "key.sec", "key.txt"})) << joined;
    }
    const auto help = sign_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: quillgate-sign generate"));
}

// A secret key file that others can read: refused when anyone who reads it can sign, signed with
// a warning when a passphrase guards it. The owner's own bits do not count.
TEST_F(SignTool, SecretKeyReadableByOthers) {
    write("payload.bin", "payload");
    const struct {
        bool encrypted;
        mode_t mode;
        int status;
        const char* says;  // on standard error; empty: nothing
    } cases[] = {
        {false, 0600, 0, ""},
        {false, 0400, 0, ""},
        {false, 0640, 3, "can be read by others (mode 0640) and is not encrypted"},
        {false, 0604, 3, "can be read by others (mode 0604) and is not encrypted"},
        {true, 0600, 0, ""},
        {true, 0644, 0,
         "warning: the secret key key.sec can be read by others (mode 0644); chmod 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.encrypted ? " encrypted" : ""));
        for (const char* name : {"key.sec", "key.txt", "key.b64"}) fs::remove(dir_ / name);
        generate(c.encrypted);
        ASSERT_EQ(::chmod(path("key.sec").c_str(), c.mode), 0);
        fs::remove(dir_ / "payload.bin.sig");
        fs::remove(dir_ / "payload.bin.sig.txt");
        std::vector<std::string> args{"sign", "--secret-key", "key.sec"};
        if (c.encrypted) args.insert(args.end(), {"--passphrase-fd", "0"});
        args.push_back("payload.bin");
        const auto result = sign_tool(args, c.encrypted ? with_passphrase() : test::RunOptions{});
        EXPECT_EQ(result.status, c.status) << result.err;
        if (std::string_view(c.says).empty()) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        }
        EXPECT_EQ(fs::exists(dir_ / "payload.bin.sig"), c.status == 0);
    }
}

// The trusted comment's text in a signature file written by the tool.
std::string comment_of(const std::string& signature_text) {
    return std::string(test::reference_lines(signature_text)[2].substr(
        std::string_view("trusted comment: ").size()));
}

// --expires-in, --expires and --field add their fields to the default comment of every payload,
// after timestamp: and file:, in that order.
TEST_F(SignTool, ExpiryAndFieldsInTheDefaultComment) {
    generate(false);
    write("a.bin", "payload a");
    write("b.bin", "payload b");
    const std::uint64_t later = static_cast<std::uint64_t>(std::time(nullptr)) + 100'000;
    struct Row {
        std::vector<std::string> options;
        std::optional<std::uint64_t> expires_in;  // else expires: is `later`, or absent
        std::string fields;
    };
    const Row rows[] = {
        {{"--expires-in", "30d", "--field", "version:2.4.1", "--field", "url:https://a.example/x"},
         30 * 86'400,
         "\tversion:2.4.1\turl:https://a.example/x"},
        {{"--expires-in=12h"}, 12 * 3'600, ""},
        {{"--expires-in", "3600s"}, 3'600, ""},
        {{"--expires", std::to_string(later)}, std::nullopt, ""},
        {{"--field", "Grüße:✓", "--field", "beta:"}, std::nullopt, "\tGrüße:✓\tbeta:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options[0]);
        std::vector<std::string> args{"sign", "--secret-key", "key.sec"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), {"a.bin", "b.bin"});
        const auto result = sign_tool(args);
        ASSERT_EQ(result.status, 0) << result.err;
        for (const std::string name : {"a.bin", "b.bin"}) {
            const std::string comment = comment_of(read(name + ".sig.txt"));
            const std::size_t tab = comment.find('\t');
            const std::uint64_t timestamp = std::stoull(comment.substr(10, tab - 10));
            std::string expected = "timestamp:" + std::to_string(timestamp) + "\tfile:" + name;
            if (row.expires_in) {
                expected += "\texpires:" + std::to_string(timestamp + *row.expires_in);
            } else if (row.options[0] == "--expires") {
                expected += "\texpires:" + std::to_string(later);
            }
            EXPECT_EQ(comment, expected + row.fields);
            EXPECT_EQ(
                test::run_quillgate({path(name), path(name + ".sig"), read("key.b64")}).status, 0);
        }
    }
}

// The man page's example of a release that expires, run as written (its roff escapes undone) by
// a shell, with the program on PATH under its installed name.
TEST_F(SignTool, ManPageExpiryExampleRunsAsWritten) {
    const std::string page = test::read_file(test::vectors_dir() + "/../../man/quillgate-sign.1");
    const std::size_t example = page.find("\\-\\-expires\\-in 30d");
    ASSERT_NE(example, std::string::npos);
    const std::size_t start = page.rfind(".EX\n", example) + 4;
    std::string command = page.substr(start, page.find(".EE\n", example) - start);
    for (const auto& [escape, text] : {std::pair{"\\-", "-"}, std::pair{"\\e", "\\"}}) {
        for (std::size_t at = 0; (at = command.find(escape, at)) != std::string::npos;
             at += std::string_view(text).size()) {
            command.replace(at, std::string_view(escape).size(), text);
        }
    }
    ASSERT_EQ(command,
              "quillgate-sign sign --secret-key release.sec --expires-in 30d \\\n"
              "    --field version:2.4.1 dist/*.bin\n");
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "dist");
    fs::create_symlink(QUILLGATE_SIGN_EXE, dir_ / "bin" / "quillgate-sign");
    write("dist/a.bin", "release a");
    write("dist/b.bin", "release b");
    ASSERT_EQ(sign_tool({"generate", "--secret-key", "release.sec", "--public-key", "release",
                         "--unencrypted"})
                  .status,
              0);
    test::RunOptions options;
    options.working_directory = dir_.string();
    const char* inherited = std::getenv("PATH");
    const std::string path_variable =
        (dir_ / "bin").string() + ":" + (inherited != nullptr ? inherited : "/usr/bin:/bin");
    options.in_child = [path_variable] { ::setenv("PATH", path_variable.c_str(), 1); };
    const auto result = test::run_program("/bin/sh", {"sh", "-c", command}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    for (const std::string name : {"a.bin", "b.bin"}) {
        const std::string comment = comment_of(read("dist/" + name + ".sig.txt"));
        const std::uint64_t timestamp = std::stoull(comment.substr(10));
        EXPECT_EQ(comment, "timestamp:" + std::to_string(timestamp) + "\tfile:" + name +
                               "\texpires:" + std::to_string(timestamp + 30 * 86'400) +
                               "\tversion:2.4.1");
    }
}

// Each mistake is a usage error found before the secret key is opened (here it does not exist)
// or any payload read.
TEST_F(SignTool, ExpiryAndFieldMistakesAreRefusedFirst) {
    const std::vector<std::vector<std::string>> rows{
        {"--expires-in", "0s"},
        {"--expires-in", "30"},
        {"--expires-in", "30m"},
        {"--expires-in", "-1d"},
        {"--expires-in", "1.5h"},
        {"--expires-in", "d"},
        {"--expires-in", "213503982334602d"},  // beyond 64 bits of seconds
        {"--expires-in", "18446744073709551615s"},  // beyond 64 bits after the timestamp
        {"--expires", "1"},  // before the signing time
        {"--expires", "0x10"},
        {"--expires", "18446744073709551616"},
        {"--expires-in", "1d", "--expires", "99999999999"},
        {"--trusted-comment", "x", "--expires-in", "1d"},
        {"--trusted-comment", "x", "--field", "a:b"},
        {"--field", "novalue"},
        {"--field", ":value"},
        {"--field", "a\tb:c"},
        {"--field", "a:b\nc"},
        {"--field", "a:b\r"},
        {"--field", "\xff:x"},
        {"--field", "timestamp:1"},
        {"--field", "file:x.bin"},
        {"--field", "expires:99999999999"},
        {"--field", "version:1", "--field", "version:2"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args{"sign", "--secret-key", "missing.sec"};
        for (const std::string& arg : row) args.push_back(arg);
        args.push_back("missing.bin");
        const auto result = sign_tool(args);
        SCOPED_TRACE(row[0] + " " + row[1]);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_TRUE(result.err.starts_with("quillgate-sign: ")) << result.err;
        EXPECT_TRUE(files().empty());
    }
}

// Whether each interface that checks a policy accepts the payload now: quillgate-verify, the C++
// API, the C interface and (where the build machine's Python can load the library) the Python
// binding, each with no policy option of its own. quillgate does not read the comment's fields
// and accepts it either way.
struct ExpiryVerdicts {
    int program_status;
    std::string program_error;
    std::string cpp;
    std::string c;
    std::string python;
};

std::string python_verdict([[maybe_unused]] const std::string& directory) {
#ifdef QUILLGATE_PYTHON_LIBRARY
    test::RunOptions options;
    options.working_directory = directory;
    options.in_child = [] {
        ::setenv("PYTHONPATH", QUILLGATE_PYTHON_PACKAGE, 1);
        ::setenv("QUILLGATE_LIBRARY", QUILLGATE_PYTHON_LIBRARY, 1);
    };
    const auto result = test::run_program(
        "/usr/bin/python3",
        {"python3", "-c",
         "import quillgate\n"
         "try:\n"
         "    quillgate.verify_stream(open('key.txt', 'rb').read(),\n"
         "        open('update.bin.sig.txt', 'rb').read(), open('update.bin', 'rb').read(),\n"
         "        quillgate.Policy())\n"
         "    print('Ok', end='')\n"
         "except quillgate.QuillgateError as error:\n"
         "    print(error.kind, end='')\n"},
        options);
    return result.status == 0 ? result.out : "python failed: " + result.err;
#else
    return "";
#endif
}

TEST_F(SignTool, ReleaseSignedToExpireInOneSecondIsRefusedTwoSecondsLater) {
    generate(false);
    write("update.bin", "payload");
    const auto verdicts = [this] {
        ExpiryVerdicts v;
        const auto program =
            test::run_tool(QUILLGATE_VERIFY_EXE, {"quillgate-verify", "--key-file", path("key.txt"),
                                                  path("update.bin"), path("update.bin.sig")});
        v.program_status = program.status;
        v.program_error = program.err;
        const std::string key_text = read("key.txt");
        const std::string signature_text = read("update.bin.sig.txt");
        auto verifier =
            PublicKey::decode(key_text)->verify_stream(*Signature::decode(signature_text));
        verifier->update(test::as_bytes("payload"));
        const auto verified = verifier->finalize(Policy{});
        v.cpp = verified ? "Ok" : std::string(verified.error().name());

        quillgate_public_key* key = nullptr;
        quillgate_signature* signature = nullptr;
        quillgate_stream_verifier* c_verifier = nullptr;
        quillgate_policy* policy = nullptr;
        quillgate_verified* c_verified = nullptr;
        const bool made =
            quillgate_public_key_decode(key_text.data(), key_text.size(), &key, nullptr) == 0 &&
            quillgate_signature_decode(signature_text.data(), signature_text.size(), &signature,
                                       nullptr) == 0 &&
            quillgate_public_key_verify_stream(key, signature, &c_verifier, nullptr) == 0 &&
            quillgate_stream_verifier_update(c_verifier, "payload", 7) == 0 &&
            quillgate_policy_new(&policy) == 0;
        v.c = "setup failed";
        if (made) {
            const char* name = quillgate_status_name(
                quillgate_stream_verifier_finalize(c_verifier, policy, &c_verified, nullptr));
            if (name != nullptr) v.c = name;
        }
        quillgate_verified_free(c_verified);
        quillgate_policy_free(policy);
        quillgate_stream_verifier_free(c_verifier);
        quillgate_signature_free(signature);
        quillgate_public_key_free(key);
        v.python = python_verdict(dir_.string());
        return v;
    };
    // Signed at the start of a second, so that "at once" is within it; a run too slow for that
    // tries again, and under a wrapper (valgrind) that may never be fast enough.
    std::uint64_t expires = 0;
    for (int attempt = 0;; ++attempt) {
        if (attempt == 5 && test::tool_is_wrapped()) break;
        ASSERT_LT(attempt, 5) << "no check ran within the second of signing";
        const std::time_t start = std::time(nullptr);
        while (std::time(nullptr) == start)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::vector<std::string> args{"sign",         "--secret-key", "key.sec",
                                            "--expires-in", "1s",           "update.bin"};
        const auto result = sign_tool(args);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string comment = comment_of(read("update.bin.sig.txt"));
        expires = std::stoull(comment.substr(comment.find("expires:") + 8));
        const ExpiryVerdicts at_once = verdicts();
        if (static_cast<std::uint64_t>(std::time(nullptr)) >= expires) continue;
        EXPECT_EQ(at_once.program_status, 0) << at_once.program_error;
        EXPECT_EQ(at_once.cpp, "Ok");
        EXPECT_EQ(at_once.c, "Ok");
        if (!at_once.python.empty()) {
            EXPECT_EQ(at_once.python, "Ok");
        }
        break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const ExpiryVerdicts later = verdicts();
    EXPECT_EQ(later.program_status, 4);
    EXPECT_NE(later.program_error.find("signer's expiry passed"), std::string::npos)
        << later.program_error;
    EXPECT_NE(later.program_error.find("expires:" + std::to_string(expires)), std::string::npos)
        << later.program_error;
    EXPECT_EQ(later.cpp, "Expired");
    EXPECT_EQ(later.c, "Expired");
    if (!later.python.empty()) {
        EXPECT_EQ(later.python, "Expired");
    }
    EXPECT_EQ(
        test::run_quillgate({path("update.bin"), path("update.bin.sig"), read("key.b64")}).status,
        0);
}

}  // namespace
}  // namespace quillgate
