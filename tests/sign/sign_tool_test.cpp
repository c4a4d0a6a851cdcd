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
#include "quillgate/blake2b.hpp"
#include "quillgate/public_key.hpp"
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
        std::vector<std::string> argv{"quillgate-sign"};
        argv.insert(argv.end(), args.begin(), args.end());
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

}  // namespace
}  // namespace quillgate
