// The driver through the built executable: exit status, standard output and standard error,
// byte for byte. Successful runs sign their own fixtures with the test-only signer.
#include "bin/driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/signer.hpp"

namespace quillgate::tool {
namespace {

using test::RunOptions;
using test::RunResult;
using test::run_program;
using test::run_tool;
using test::run_quillgate;

const std::string USAGE_LINE =
    "Error: \"usage: quillgate <payload> <signature-file> <encoded-public-key>\"\n";
const std::string NOT_FOUND_LINE =
    "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n";

// A fresh directory under the system's temporary directory, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillgate-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryDirectory() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

    std::string write(const std::string& name, std::string_view content) const {
        const std::filesystem::path file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        return file.string();
    }

private:
    std::filesystem::path path_;
};

// The two encoded texts for a payload: the signature file's content and the key argument.
struct SignedPayload {
    std::string encoded_signature;
    std::string encoded_key;
};

SignedPayload sign(std::string_view payload) {
    const test::SignedFixture f = test::sign_payload(
        {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, {});
    return {f.encoded_signature + "\n", f.encoded_key};
}

void expect_result(const RunResult& result, int status, std::string_view out,
                   std::string_view err) {
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
}

// Failures up to the payload's open, and the order in which they win.

TEST(Driver, RefusesAnyOtherArgumentCountBeforeOpeningAFile) {
    const std::vector<std::vector<std::string>> argument_lists = {
        {},
        {"/nonexistent/payload"},
        {"/nonexistent/payload", "/nonexistent/signature"},
        {"/nonexistent/payload", "/nonexistent/signature", "key", "surplus"},
        {"/nonexistent/payload", "/nonexistent/signature", "key", "surplus", "more"},
    };
    for (const auto& arguments : argument_lists) {
        SCOPED_TRACE(arguments.size());
        expect_result(run_quillgate(arguments), 1, "", USAGE_LINE);
    }
}

TEST(Driver, NamesAnArgumentThatIsNotUtf8WhateverTheCount) {
    const std::string bad = "update\xFF.bin";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{bad}, "argument 1"},
        {{"p", bad, "k"}, "argument 2"},
        {{"p", "s", bad}, "argument 3"},
        {{"p", "s", "k", "x", bad}, "argument 5"},
        {{"p", bad, "k", bad}, "argument 2"},
    };
    for (const auto& [arguments, which] : cases) {
        SCOPED_TRACE(which);
        expect_result(run_quillgate(arguments), 1, "",
                      "Error: \"" + which + " is not valid UTF-8\"\n");
    }
    expect_result(run_tool(test::quillgate_path(), {"quill\xC3", "p", "s", "k"}), 1, "",
                  "Error: \"argument 0 is not valid UTF-8\"\n");
}

TEST(Driver, ReportsASignatureFileThatCannotBeReadAsText) {
    const TemporaryDirectory directory;
    const std::string not_utf8 = directory.write("update.bin.sig", "QUJD\xC3\x28\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/nonexistent/update.bin.sig", NOT_FOUND_LINE},
        {directory.path().string(),
         "Error: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }\n"},
        {not_utf8,
         "Error: Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }\n"},
    };
    for (const auto& [signature_path, line] : cases) {
        SCOPED_TRACE(signature_path);
        // The payload is missing too: the signature file is read first.
        expect_result(run_quillgate({"/nonexistent/update.bin", signature_path, ""}), 1, "", line);
    }
}

// The content is read whole, from a file with an exact size or a pipe without one: a byte that
// is not UTF-8 at its very end is found, and white space alone gets as far as the payload.
TEST(Driver, ReadsTheWholeSignatureFile) {
    const TemporaryDirectory directory;
    const std::string invalid_data =
        "Error: Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }\n";
    for (const std::size_t size : {0uz, 1uz, 15uz, 16uz, 31uz, 32uz, 33uz, 4096uz, 200'000uz}) {
        SCOPED_TRACE(size);
        const std::string blank(size, ' ');
        const std::string blank_file = directory.write("blank.sig", blank);
        const std::string invalid_file = directory.write("invalid.sig", blank + "\xFF");
        expect_result(run_quillgate({"/nonexistent/update.bin", blank_file, ""}), 1, "",
                      NOT_FOUND_LINE);
        expect_result(run_quillgate({"/nonexistent/update.bin", invalid_file, ""}), 1, "",
                      invalid_data);

        RunOptions through_pipe;
        through_pipe.stdin_from_data = true;
        through_pipe.stdin_data = blank + "\xFF";
        expect_result(run_quillgate({"/nonexistent/update.bin", "/dev/stdin", ""}, through_pipe),
                      1, "", invalid_data);
    }
}

// Empty encoded texts decode to empty container texts, which the key parser refuses: so the
// payload is opened after both texts are decoded and before the key is parsed.
TEST(Driver, OpensThePayloadBetweenDecodingAndParsing) {
    const TemporaryDirectory directory;
    const std::string signature = directory.write("empty.sig", "");
    const std::string payload = directory.write("update.bin", "payload bytes");
    expect_result(run_quillgate({"/nonexistent/update.bin", signature, ""}), 1, "", NOT_FOUND_LINE);
    expect_result(run_quillgate({payload, signature, ""}), 1, "", "Error: InvalidEncoding\n");
    // A directory opens; it would fail only at its first read, after the key.
    expect_result(run_quillgate({directory.path().string(), signature, ""}), 1, "",
                  "Error: InvalidEncoding\n");
}

TEST(Driver, ReportsWithClosedStandardDescriptors) {
    const auto closing = [](std::initializer_list<int> fds) {
        RunOptions options;
        options.in_child = [fds] {
            for (const int fd : fds) ::close(fd);
        };
        return options;
    };
    expect_result(run_quillgate({}, closing({0})), 1, "", USAGE_LINE);
    expect_result(run_quillgate({}, closing({1})), 1, "", USAGE_LINE);
    expect_result(run_quillgate({}, closing({2})), 1, "", "");
    expect_result(run_quillgate({}, closing({0, 1, 2})), 1, "", "");
}

// Runs that verify.

class VerifiedRun : public testing::Test {
protected:
    void SetUp() override {
        payload_ = directory_.write("dist/update.bin", "the update payload\n");
        const SignedPayload fixture = sign("the update payload\n");
        signature_ = directory_.write("dist/update.bin.sig", fixture.encoded_signature);
        key_ = fixture.encoded_key;
    }

    RunResult run_with_stdout(const std::function<int()>& open_stdout) const {
        RunOptions options;
        options.in_child = [open_stdout] {
            const int fd = open_stdout();
            ::dup2(fd, 1);
            ::close(fd);
        };
        return run_quillgate({payload_, signature_, key_}, options);
    }

    TemporaryDirectory directory_;
    std::string payload_;
    std::string signature_;
    std::string key_;
};

const std::string VERIFIED_LINE =
    "[quillgate] verified update.bin against the embedded updater key\n";

TEST_F(VerifiedRun, NamesThePayloadByItsFileName) {
    expect_result(run_quillgate({payload_, signature_, key_}), 0, VERIFIED_LINE, "");
    RunOptions in_directory;
    in_directory.working_directory = directory_.path().string();
    expect_result(run_quillgate({"dist/update.bin", signature_, key_}, in_directory), 0,
                  VERIFIED_LINE, "");
    expect_result(run_quillgate({"./dist//update.bin", signature_, key_}, in_directory), 0,
                  VERIFIED_LINE, "");
}

TEST_F(VerifiedRun, VerifiesPayloadsAtTheChunkBoundaries) {
    constexpr std::size_t CHUNK = std::size_t{1} << 20;
    for (const std::size_t size : {std::size_t{0}, CHUNK, CHUNK + 1}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
        const SignedPayload fixture = sign(bytes);
        const std::string payload = directory_.write("sized.bin", bytes);
        const std::string signature = directory_.write("sized.bin.sig", fixture.encoded_signature);
        expect_result(run_quillgate({payload, signature, fixture.encoded_key}), 0,
                      "[quillgate] verified sized.bin against the embedded updater key\n", "");

        // The same bytes through a pipe, in short reads.
        RunOptions through_pipe;
        through_pipe.stdin_data = bytes;
        through_pipe.stdin_from_data = true;
        expect_result(
            run_quillgate({"/dev/stdin", signature, fixture.encoded_key}, through_pipe), 0,
            "[quillgate] verified stdin against the embedded updater key\n", "");
    }
}

TEST_F(VerifiedRun, RefusesAChangedPayloadAndReadsADirectoryOnlyAfterTheKey) {
    const std::string changed = directory_.write("changed.bin", "the update payload!");
    expect_result(run_quillgate({changed, signature_, key_}), 1, "", "Error: InvalidSignature\n");
    expect_result(run_quillgate({directory_.path().string(), signature_, key_}), 1, "",
                  "Error: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }\n");
}

TEST_F(VerifiedRun, FailsWith101WhenTheSuccessLineCannotBeWritten) {
    const RunResult closed_pipe = run_with_stdout([] {
        int fds[2];
        if (::pipe(fds) != 0) ::_exit(126);
        ::close(fds[0]);
        return fds[1];
    });
    expect_result(closed_pipe, 101, "", "failed printing to stdout: Broken pipe (os error 32)\n");

    const RunResult full = run_with_stdout([] { return ::open("/dev/full", O_WRONLY); });
    expect_result(full, 101, "",
                  "failed printing to stdout: No space left on device (os error 28)\n");
}

TEST_F(VerifiedRun, SucceedsWhenStandardOutputTakesNoWrites) {
    expect_result(run_with_stdout([] { return ::open("/dev/null", O_RDONLY); }), 0, "", "");
    RunOptions closed;
    closed.in_child = [] { ::close(1); };
    expect_result(run_quillgate({payload_, signature_, key_}, closed), 0, "", "");
}

TEST(PayloadName, IsTheLastOrdinaryComponent) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"update.bin", "update.bin"},
        {"dist/update.bin", "update.bin"},
        {"./update.bin", "update.bin"},
        {"dist/update.bin/.", "update.bin"},
        {"dist/update.bin/", "update.bin"},
        {"/srv//dist/./update.bin//", "update.bin"},
        {"/update.bin", "update.bin"},
        {"dist/../update.bin", "update.bin"},
        {".hidden", ".hidden"},
        {"...", "..."},
        {"dist/..", "payload"},
        {"..", "payload"},
        {"/", "payload"},
        {"//", "payload"},
        {".", "payload"},
        {"./", "payload"},
        {"/.", "payload"},
        {"", "payload"},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(payload_name(path), name) << '"' << path << '"';
    }
}

}  // namespace
}  // namespace quillgate::tool
