// One verdict for every caller: each case of tests/vectors/agreement_cases.json (a key text, a
// signature text, a payload and the verdict) goes through the tool, the C++ API and the C API of
// libquillgate.so.0, and each must give the verdict of the table: "Valid", or the error kind.
// The Python binding reads the same table (test_agreement.py beside this file).
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillgate.h"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "support/json.hpp"
#include "support/oracle.hpp"
#include "support/process.hpp"

namespace quillgate {
namespace {

using test::Json;

struct AgreementCase {
    std::string name;
    std::string encoded_key;        // the Base64 of the key text, as the tool takes it
    std::string encoded_signature;  // the Base64 of the signature text, the signature file
    std::string key_text;
    std::string signature_text;
    std::vector<std::uint8_t> payload;
    std::string verdict;            // "Valid" or the error kind's name
};

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

std::string decoded(const std::string& encoded) {
    const auto bytes = test::reference_base64_decode(encoded);
    if (!bytes) throw std::runtime_error("agreement cases: not Base64: " + encoded);
    return std::string(test::as_text(*bytes));
}

std::vector<AgreementCase> read_cases() {
    const Json file = Json::parse_file(test::vectors_dir() + "/agreement_cases.json");
    file.require_only_keys({"source", "cases"});
    std::vector<AgreementCase> cases;
    for (const Json& c : file["cases"].as_array()) {
        c.require_only_keys({"name", "key", "signature", "payload", "verdict"});
        cases.push_back({c["name"].as_string(), c["key"].as_string(), c["signature"].as_string(),
                         decoded(c["key"].as_string()), decoded(c["signature"].as_string()),
                         test::from_hex(c["payload"].as_string()), c["verdict"].as_string()});
    }
    return cases;
}

// The tool's verdict: its success line, or the kind on its "Error: " line. A text that is not
// UTF-8 is refused by the tool's own decoding with a sentence of its own: that is the
// library's InvalidEncoding.
std::string tool_verdict(const AgreementCase& c) {
    // A directory of this process's own: ctest runs the cases as parallel processes.
    const std::filesystem::path directory =
        std::filesystem::path(testing::TempDir()) / ("agreement-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::string payload = (directory / "update.bin").string();
    const std::string signature = (directory / "update.bin.sig").string();
    std::ofstream(payload, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.payload.data()),
               static_cast<std::streamsize>(c.payload.size()));
    std::ofstream(signature, std::ios::binary) << c.encoded_signature << '\n';

    const test::RunResult run = test::run_quillgate({payload, signature, c.encoded_key});
    std::filesystem::remove_all(directory);
    if (run.status == 0 &&
        run.out == "[quillgate] verified update.bin against the embedded updater key\n")
        return "Valid";
    if (run.status == 1 && run.err.starts_with("Error: \"") &&
        run.err.find(" is not UTF-8: ") != std::string::npos)
        return "InvalidEncoding";
    if (run.status == 1 && run.err.starts_with("Error: ") && run.err.ends_with("\n"))
        return run.err.substr(7, run.err.size() - 8);
    return "status " + std::to_string(run.status) + ": " + run.out + run.err;
}

std::string cpp_verdict(const AgreementCase& c) {
    const auto key = PublicKey::decode(c.key_text);
    if (!key) return std::string(key.error().name());
    const auto signature = Signature::decode(c.signature_text);
    if (!signature) return std::string(signature.error().name());
    auto verifier = key->verify_stream(*signature);
    if (!verifier) return std::string(verifier.error().name());
    verifier->update(c.payload);
    const auto verdict = verifier->finalize();
    return verdict ? "Valid" : std::string(verdict.error().name());
}

// The C interface as libquillgate.so.0 exports it, loaded apart from the static library that
// the rest of this program links, so that the shared library itself is what answers.
class SharedLibrary {
public:
    SharedLibrary() : handle_(dlopen(QUILLGATE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw std::runtime_error(dlerror());
    }
    ~SharedLibrary() { dlclose(handle_); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The exported function of `name`, with the type that quillgate.h declares for `declared`.
    template <typename Function>
    Function* get(const char* name, Function* /*declared*/) const {
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr) throw std::runtime_error(std::string("no symbol ") + name);
        return reinterpret_cast<Function*>(symbol);
    }

private:
    void* handle_;
};

#define QUILLGATE_C_FUNCTION(name) const decltype(&::name) name = library.get(#name, &::name)

struct CInterface {
    SharedLibrary library;
    QUILLGATE_C_FUNCTION(quillgate_status_name);
    QUILLGATE_C_FUNCTION(quillgate_public_key_decode);
    QUILLGATE_C_FUNCTION(quillgate_public_key_free);
    QUILLGATE_C_FUNCTION(quillgate_signature_decode);
    QUILLGATE_C_FUNCTION(quillgate_signature_free);
    QUILLGATE_C_FUNCTION(quillgate_public_key_verify_stream);
    QUILLGATE_C_FUNCTION(quillgate_stream_verifier_update);
    QUILLGATE_C_FUNCTION(quillgate_stream_verifier_finalize);
    QUILLGATE_C_FUNCTION(quillgate_stream_verifier_free);
};

#undef QUILLGATE_C_FUNCTION

std::string c_verdict(const AgreementCase& c) {
    static const CInterface q;
    quillgate_public_key* key = nullptr;
    quillgate_signature* signature = nullptr;
    quillgate_stream_verifier* verifier = nullptr;
    quillgate_status status =
        q.quillgate_public_key_decode(c.key_text.data(), c.key_text.size(), &key, nullptr);
    if (status == QUILLGATE_OK) {
        status = q.quillgate_signature_decode(c.signature_text.data(), c.signature_text.size(),
                                              &signature, nullptr);
    }
    if (status == QUILLGATE_OK)
        status = q.quillgate_public_key_verify_stream(key, signature, &verifier, nullptr);
    if (status == QUILLGATE_OK)
        status = q.quillgate_stream_verifier_update(verifier, c.payload.data(), c.payload.size());
    if (status == QUILLGATE_OK)
        status = q.quillgate_stream_verifier_finalize(verifier, nullptr, nullptr, nullptr);
    q.quillgate_stream_verifier_free(verifier);
    q.quillgate_signature_free(signature);
    q.quillgate_public_key_free(key);
    return status == QUILLGATE_OK ? "Valid" : q.quillgate_status_name(status);
}

class Agreement : public testing::TestWithParam<AgreementCase> {};

TEST_P(Agreement, ToolCppAndCGiveTheVerdictOfTheTable) {
    const AgreementCase& c = GetParam();
    EXPECT_EQ(tool_verdict(c), c.verdict) << "the tool";
    EXPECT_EQ(cpp_verdict(c), c.verdict) << "the C++ API";
    EXPECT_EQ(c_verdict(c), c.verdict) << "the C API of libquillgate.so.0";
}

std::string case_name(const testing::TestParamInfo<AgreementCase>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char ch : info.param.name) {
        const bool word =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (word) {
            name += ch;
        } else if (name.back() != '_') {
            name += '_';
        }
    }
    while (name.back() == '_') name.pop_back();
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Agreement, testing::ValuesIn(read_cases()), case_name);

}  // namespace
}  // namespace quillgate
