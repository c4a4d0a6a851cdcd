// The agreement table (vectors/agreement_cases.json) through quillgate.dll, linked by its import
// library: every case must give the table's verdict, as through libquillgate.so.0 on Linux.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quillgate.h"
#include "support/json.hpp"

namespace {

using quillgate::test::Json;

// The table's Base64 (standard alphabet, padded) decoded for the test's own use: the texts the
// C interface takes. Not the library's decoder, which is under test.
std::string from_base64(const std::string& text) {
    constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each character adds 6 bits at the low end of bits, and count says how many of the low bits
    // are still unused. A byte leaves once 8 are there. "TWE=" gives 19 and 22, so bits is 1238
    // with count 12; 1238 >> 4 is 77, 'M'. Then 4 makes 79236 with count 10, and 79236 >> 2,
    // masked, is 97, 'a'.
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        // Padding ends the decoding; the bits left in the accumulator are dropped.
        if (c == '=') break;
        const std::size_t value = ALPHABET.find(c);
        if (value == std::string_view::npos) throw std::runtime_error("not Base64: " + text);
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            // Used bits are never cleared from the accumulator, so the mask is what removes them
            // here. Older ones fall off the top of the unsigned shift.
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Runs decode, decode, open, update and finalize as a chain in which the first status other than
// QUILLGATE_OK skips the remaining steps. That status alone names the verdict, so the order of the
// steps decides which failure is reported.
std::string c_verdict(const std::string& key_text, const std::string& signature_text,
                      const std::vector<std::uint8_t>& payload) {
    quillgate_public_key* key = nullptr;
    quillgate_signature* signature = nullptr;
    quillgate_stream_verifier* verifier = nullptr;
    quillgate_status status =
        quillgate_public_key_decode(key_text.data(), key_text.size(), &key, nullptr);
    if (status == QUILLGATE_OK) {
        status = quillgate_signature_decode(signature_text.data(), signature_text.size(),
                                            &signature, nullptr);
    }
    if (status == QUILLGATE_OK)
        status = quillgate_public_key_verify_stream(key, signature, &verifier, nullptr);
    if (status == QUILLGATE_OK)
        status = quillgate_stream_verifier_update(verifier, payload.data(), payload.size());
    if (status == QUILLGATE_OK)
        status = quillgate_stream_verifier_finalize(verifier, nullptr, nullptr, nullptr);
    // Reached on every path, so a handle whose step failed or was skipped is passed here too,
    // possibly still null.
    quillgate_stream_verifier_free(verifier);
    quillgate_signature_free(signature);
    quillgate_public_key_free(key);
    return status == QUILLGATE_OK ? "Valid" : quillgate_status_name(status);
}

TEST(Agreement, EveryCaseGivesTheTablesVerdictThroughTheDll) {
    const Json file = Json::parse_file(quillgate::test::vectors_dir() + "/agreement_cases.json");
    std::size_t cases = 0;
    for (const Json& c : file["cases"].as_array()) {
        SCOPED_TRACE(c["name"].as_string());
        EXPECT_EQ(
            c_verdict(from_base64(c["key"].as_string()), from_base64(c["signature"].as_string()),
                      quillgate::test::from_hex(c["payload"].as_string())),
            c["verdict"].as_string());
        ++cases;
    }
    // An empty or badly shortened table would otherwise pass without comparing anything.
    EXPECT_GT(cases, 40u);
}

}  // namespace
