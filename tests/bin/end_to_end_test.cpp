// The tool end to end: real executable, real files, signatures made by the fixture signer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/signer.hpp"

namespace quillgate {
namespace {

namespace fs = std::filesystem;
using test::run_program;
using test::run_tool;
using test::run_quillgate;
using test::RunOptions;
using test::RunResult;
using test::SignedFixture;
using test::SignOptions;

constexpr const char* kVerified = "[quillgate] verified update.bin against the embedded updater key\n";

std::string error_line(const std::string& debug_form) { return "Error: " + debug_form + "\n"; }

std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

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

    RunResult verify(const std::string& key, const std::string& payload = "dist/update.bin",
                     const std::string& signature = "dist/update.bin.sig", RunOptions options = {}) {
        options.working_directory = dir_.string();
        return run_quillgate({payload, signature, key}, options);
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

std::string encode_text(const std::string& text) { return test::base64_encode(text); }

TEST_F(EndToEnd, VerifiesAPayloadSignedWithTheKey) {
    const auto f = sign(random_bytes(5000, 1));
    expect_verified(verify(f.encoded_key));
}

TEST_F(EndToEnd, PayloadThroughAPipeInUnevenWritesVerifiesLikeTheFile) {
    const auto payload = random_bytes(3 * 1024 * 1024 + 333, 3);
    const auto f = sign(payload);
    // Uneven pieces with pauses between them, so the tool's reads come back short. The tool
    // runs under QUILLGATE_TOOL_WRAPPER when that is set, as run_tool would run it.
    const std::string script =
        "{ head -c 1000 dist/update.bin; sleep 0.05; tail -c +1001 dist/update.bin | head -c 70000; "
        "sleep 0.05; tail -c +71001 dist/update.bin; } | "
        "$QUILLGATE_TOOL_WRAPPER \"$0\" /dev/stdin dist/update.bin.sig \"$1\"";
    RunOptions o;
    o.working_directory = dir_.string();
    const auto r = run_program("/bin/sh", {"sh", "-c", script, test::quillgate_path(), f.encoded_key}, o);
    expect_verified(r, "[quillgate] verified stdin against the embedded updater key\n");
}

TEST_F(EndToEnd, SignatureFileWithWhiteSpaceAndCrlfTextsVerify) {
    SignOptions o;
    o.crlf = true;
    const auto f = sign(random_bytes(100, 5), o);
    write("dist/update.bin.sig", " \t\r\n" + f.encoded_signature + "\r\n\xc2\xa0");
    expect_verified(verify(" " + f.encoded_key + "\n"));
}

// Each row of the failure table, with its exact line.
TEST_F(EndToEnd, FailureTable) {
    const auto payload = random_bytes(100, 6);
    const auto f = sign(payload);

    expect_failure(run_quillgate({"a", "b"}),
                   "\"usage: quillgate <payload> <signature-file> <encoded-public-key>\"");
    expect_failure(verify(f.encoded_key, "dist/update.bin", "dist/missing.sig"),
                   "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");

    write("bad-utf8.sig", std::string("QUJD\xff"));
    expect_failure(verify(f.encoded_key, "dist/update.bin", "bad-utf8.sig"),
                   "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }");

    // Dropping the last character leaves a final group of three characters without its '='.
    std::string unpadded = f.encoded_signature;
    unpadded.pop_back();
    write("unpadded.sig", unpadded);
    expect_failure(verify(f.encoded_key, "dist/update.bin", "unpadded.sig"),
                   "\"updater signature is not valid base64: Invalid padding\"");

    expect_failure(verify("./keys/update.pub"),
                   "\"embedded updater public key is not valid base64: Invalid symbol 46, offset 0.\"");
    expect_failure(verify("keys/update.pub"),
                   "\"embedded updater public key is not valid base64: Invalid symbol 46, offset 11.\"");

    write("ff.sig", "/w==\n");
    expect_failure(verify(f.encoded_key, "dist/update.bin", "ff.sig"),
                   "\"updater signature is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0\"");

    expect_failure(verify(f.encoded_key, "dist/missing.bin"),
                   "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");

    expect_failure(verify(encode_text("only one line\n")), "InvalidEncoding");
    {
        std::string key_text = f.key_text;
        // "RW" starts the Base64 of "Ed"; "RX" decodes to "E" followed by another byte.
        key_text.replace(key_text.find("\nRW") + 1, 2, "RX");
        expect_failure(verify(encode_text(key_text)), "UnsupportedAlgorithm");
    }

    SignOptions other;
    other.signature_key_id = std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1};
    sign(payload, other);
    expect_failure(verify(f.encoded_key), "UnexpectedKeyId");

    SignOptions legacy;
    legacy.legacy = true;
    sign(payload, legacy);
    expect_failure(verify(f.encoded_key), "UnsupportedLegacyMode");

    sign(payload);
    expect_failure(verify(f.encoded_key, "dist"),
                   "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }");

    auto tampered = payload;
    tampered[0] ^= 0x80;
    write("dist/update.bin", tampered);
    expect_failure(verify(f.encoded_key), "InvalidSignature");
}

TEST_F(EndToEnd, PayloadThatCannotBeOpenedIsPermissionDenied) {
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
    expect_failure(run_tool(tool, {"quillgate", "dist/update.bin", "dist/update.bin.sig", f.encoded_key}, o),
                   "Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" }");
}

TEST_F(EndToEnd, TamperingWithSignedPartsIsInvalidSignature) {
    const auto payload = random_bytes(2000, 8);
    const auto f = sign(payload);
    const std::string text = f.signature_text;
    const auto line_start = [&](int n) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) at = text.find('\n', at) + 1;
        return at;
    };
    // One changed Base64 character changes the decoded bytes of that line; the characters
    // chosen keep the line canonical (not the last one before the padding).
    const auto swap_char = [](char c) { return c == 'A' ? 'B' : 'A'; };
    struct Case {
        const char* what;
        std::size_t at;
    };
    for (const Case c : {Case{"signature R", line_start(1) + 20}, Case{"signature S", line_start(1) + 80},
                         Case{"global signature", line_start(3) + 10},
                         Case{"trusted comment", line_start(2) + 20}}) {
        std::string changed = text;
        changed[c.at] = swap_char(changed[c.at]);
        write("dist/update.bin.sig", encode_text(changed));
        expect_failure(verify(f.encoded_key), "InvalidSignature");
    }
    // The untrusted comments are not signed.
    std::string changed = text;
    changed.replace(0, line_start(1) - 1, "untrusted comment: edited");
    write("dist/update.bin.sig", encode_text(changed));
    std::string key_text = f.key_text;
    key_text.replace(0, key_text.find('\n'), "untrusted comment: also edited");
    expect_verified(verify(encode_text(key_text)));
}

TEST_F(EndToEnd, LegacySignatureOfAnotherKeyIsUnexpectedKeyId) {
    SignOptions o;
    o.legacy = true;
    o.signature_key_id = std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    const auto f = sign(random_bytes(100, 9), o);
    expect_failure(verify(f.encoded_key), "UnexpectedKeyId");
}

// Each adjacent pair of the failure order: with both faults present, the earlier one is reported.
TEST_F(EndToEnd, FailureOrder) {
    const auto payload = random_bytes(100, 10);
    const auto f = sign(payload);
    const std::string bad_key_text = encode_text("no key line\n");
    write("not-utf8.sig", std::string("\xff\xfe"));
    write("not-base64.sig", "QUJ");

    // 1 before 2: argument count before the signature file.
    expect_failure(run_quillgate({"dist/update.bin", "missing.sig"}),
                   "\"usage: quillgate <payload> <signature-file> <encoded-public-key>\"");
    // 2 before 3: a file that is not UTF-8 is reported as such, not as bad Base64.
    expect_failure(verify(f.encoded_key, "dist/update.bin", "not-utf8.sig"),
                   "Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" }");
    // 3 before 4: the signature text before the key text.
    expect_failure(verify("!", "dist/update.bin", "not-base64.sig"),
                   "\"updater signature is not valid base64: Invalid padding\"");
    // 4 before 5: the key text before the payload.
    expect_failure(verify("!", "dist/missing.bin"),
                   "\"embedded updater public key is not valid base64: Invalid symbol 33, offset 0.\"");
    // 5 before 6: a missing payload before a malformed key.
    expect_failure(verify(bad_key_text, "dist/missing.bin"),
                   "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
    // 6 before 7: the key before the signature.
    {
        std::string key_text = f.key_text;
        key_text.replace(key_text.find("\nRW") + 1, 2, "RX");
        write("bad.sig", encode_text("one line only\n"));
        expect_failure(verify(encode_text(key_text), "dist/update.bin", "bad.sig"), "UnsupportedAlgorithm");
    }
    // 7 before 8: a malformed signature from another key reports the malformation.
    {
        SignOptions other;
        other.signature_key_id = std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1};
        const auto g = test::sign_payload(payload, other);
        std::string text = g.signature_text;
        text.replace(text.find("\ntrusted comment:") + 1, 16, "Trusted comment:");
        write("bad.sig", encode_text(text));
        expect_failure(verify(f.encoded_key, "dist/update.bin", "bad.sig"), "InvalidEncoding");
    }
    // 8 before 9: a signature of another key before a payload read failure.
    {
        SignOptions other;
        other.signature_key_id = std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1};
        write("other.sig", test::sign_payload(payload, other).encoded_signature);
        expect_failure(verify(f.encoded_key, "dist", "other.sig"), "UnexpectedKeyId");
    }
    // 9 before 10: a payload read failure before the verdict on a wrong signature.
    {
        const auto g = test::sign_payload(random_bytes(5, 11), {});
        write("wrong.sig", g.encoded_signature);
        expect_failure(verify(f.encoded_key, "dist", "wrong.sig"),
                       "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }");
    }
}

}  // namespace
}  // namespace quillgate
