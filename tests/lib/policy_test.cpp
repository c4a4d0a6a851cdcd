// The policy table (tests/vectors/policy_cases.json), run through the C++ API and the C
// interface alike: each case signs a payload with its trusted comment, verifies it with its
// policy and expects the same verdict, the same fields and the same messages from both.
#include "quillgate/policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capi/c_verify.hpp"
#include "quillgate.h"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"
#include "quillgate/trusted_comment.hpp"
#include "support/json.hpp"
#include "support/signer.hpp"

namespace quillgate {
namespace {

using test::CHandle;
using test::Json;

// One row of the table. An optional member left unset means that the row says nothing about it and
// the tests skip that check; expect is compared in every run of the row.
struct PolicyCase {
    std::string name;
    std::string comment;
    Policy policy;
    bool tampered = false;
    std::string expect;                   // "Ok" or an error's name
    std::vector<std::string> message;     // texts the error's message holds
    // A list of pairs and not a map, because the order of the fields and repeated names are part
    // of what is compared.
    std::optional<std::vector<std::pair<std::string, std::string>>> fields;
    std::optional<std::string> timestamp;  // decimal, or an error's name
    std::optional<std::string> file;       // the value, or an error's name
};

// The cast would turn -1 into 18446744073709551615, a bound the table never meant, so a negative
// number stops the loading instead.
std::uint64_t seconds(const Json& number) {
    const std::int64_t value = number.as_int();
    if (value < 0) throw std::runtime_error("policy_cases.json: negative seconds");
    return static_cast<std::uint64_t>(value);
}

// Optional keys are looked up with contains, which would let a misspelt one drop out unnoticed and
// weaken its case. The lists given to require_only_keys must therefore grow with any key added to
// the table.
std::vector<PolicyCase> load_cases() {
    const Json table = Json::parse_file(test::vectors_dir() + "/policy_cases.json");
    table.require_only_keys({"about", "cases"});
    std::vector<PolicyCase> cases;
    for (const Json& entry : table["cases"].as_array()) {
        entry.require_only_keys({"name", "comment", "policy", "tampered", "expect", "message",
                                 "fields", "timestamp", "file"});
        PolicyCase c;
        c.name = entry["name"].as_string();
        c.comment = entry["comment"].as_string();
        c.expect = entry["expect"].as_string();
        const Json& policy = entry["policy"];
        policy.require_only_keys({"expected_file", "not_older_than", "max_age", "now"});
        // An absent key leaves the policy's member unset, which is not the same as an empty name
        // or, for the times below, zero.
        if (policy.contains("expected_file"))
            c.policy.expected_file = policy["expected_file"].as_string();
        if (policy.contains("not_older_than"))
            c.policy.not_older_than = seconds(policy["not_older_than"]);
        if (policy.contains("max_age")) c.policy.max_age = seconds(policy["max_age"]);
        if (policy.contains("now")) c.policy.now = seconds(policy["now"]);
        if (entry.contains("tampered")) c.tampered = entry["tampered"].as_bool();
        if (entry.contains("message")) {
            for (const Json& text : entry["message"].as_array())
                c.message.push_back(text.as_string());
        }
        if (entry.contains("fields")) {
            // Engaged before the loop, so an empty list in the table demands a comment without
            // fields, while a missing key demands nothing.
            c.fields.emplace();
            for (const Json& field : entry["fields"].as_array())
                c.fields->emplace_back(field[0].as_string(), field[1].as_string());
        }
        if (entry.contains("timestamp")) c.timestamp = entry["timestamp"].as_string();
        if (entry.contains("file")) c.file = entry["file"].as_string();
        cases.push_back(std::move(c));
    }
    return cases;
}

const std::vector<std::uint8_t> PAYLOAD = {'r', 'e', 'l', 'e', 'a', 's', 'e'};
// Same length as PAYLOAD and different only in the case of the last letter, so no length check can
// tell the two apart.
const std::vector<std::uint8_t> TAMPERED = {'r', 'e', 'l', 'e', 'a', 's', 'E'};

struct Signed {
    std::string key_text;
    std::string signature_text;
};

// PAYLOAD is what gets signed even for a tampered case; the change is made later, when the
// verifier is fed. Both APIs start from these texts and decode them on their own.
Signed sign_with_comment(const std::string& comment) {
    test::SignOptions options;
    options.trusted_comment = comment;
    const test::SignedFixture fixture = test::sign_payload(PAYLOAD, options);
    return {fixture.key_text, fixture.signature_text};
}

// A verdict as both APIs can tell it: the error's name ("Ok" for success) and its message.
struct Outcome {
    std::string name;
    std::string message;
};

// The value is dropped, so the results of finalize and of check can be compared whatever type each
// holds on success.
template <typename Value>
Outcome outcome_of(const std::expected<Value, Error>& result) {
    if (result) return {"Ok", ""};
    return {std::string(result.error().name()), result.error().message()};
}

std::string timestamp_outcome(const std::expected<std::uint64_t, Error>& timestamp) {
    return timestamp ? std::to_string(*timestamp) : std::string(timestamp.error().name());
}

class PolicyTable : public testing::TestWithParam<PolicyCase> {};

// Two verifiers get the same bytes. One applies the policy inside finalize, the other finalizes
// without it and applies it through check, and both ways must give the same name. The comment's
// contents are then read from the second, which has a result even when the policy refuses.
TEST_P(PolicyTable, Cpp) {
    const PolicyCase& c = GetParam();
    const Signed texts = sign_with_comment(c.comment);
    const auto key = PublicKey::decode(texts.key_text);
    const auto signature = Signature::decode(texts.signature_text);
    ASSERT_TRUE(key && signature);
    auto verifier = key->verify_stream(*signature);
    ASSERT_TRUE(verifier);
    // A copy taken before the payload gives the verdict without a policy, for Verified::check.
    auto unchecked = *verifier;
    verifier->update(c.tampered ? TAMPERED : PAYLOAD);
    unchecked.update(c.tampered ? TAMPERED : PAYLOAD);

    const auto verdict = verifier->finalize(c.policy);
    const Outcome got = outcome_of(verdict);
    EXPECT_EQ(got.name, c.expect) << got.message;
    for (const std::string& text : c.message)
        EXPECT_NE(got.message.find(text), std::string::npos) << got.message << " lacks " << text;

    const auto verified = unchecked.finalize();
    // With no policy only the signature can fail, so this result depends on the tampering alone
    // and not on the row's expected name.
    ASSERT_EQ(verified.has_value(), !c.tampered);
    if (!verified) {
        EXPECT_EQ(verified.error().kind(), ErrorKind::InvalidSignature);
        // A failed signature yields no trusted comment to inspect, so for a tampered row the
        // checks below do not run.
        return;
    }
    // Checking after the verdict decides exactly as checking within it.
    EXPECT_EQ(outcome_of(verified->check(c.policy)).name, got.name);
    const TrustedComment& comment = verified->trusted_comment();
    EXPECT_EQ(comment.text(), c.comment);
    if (verdict) {
        EXPECT_EQ(verdict->trusted_comment(), comment);
    }
    if (c.fields) {
        // Names and values are copied into strings so that the whole list, order and repeats
        // included, compares with the table's.
        std::vector<std::pair<std::string, std::string>> fields;
        for (const TrustedComment::Field field : comment.fields())
            fields.emplace_back(std::string(field.name), std::string(field.value));
        EXPECT_EQ(fields, *c.fields);
        for (const auto& [name, value] : *c.fields) {
            // find gives the first field of the name.
            const auto found = comment.find(name);
            ASSERT_TRUE(found) << name;
            // For fields a=1 and a=2 the loop asks for "a" twice, and both times the answer must
            // be 1, the value of the first pair so named.
            const auto first =
                std::ranges::find(*c.fields, name, &std::pair<std::string, std::string>::first);
            EXPECT_EQ(*found, first->second);
        }
    }
    if (c.timestamp) {
        EXPECT_EQ(timestamp_outcome(comment.timestamp()), *c.timestamp);
    }
    if (c.file) {
        const auto file = comment.file();
        EXPECT_EQ(file ? std::string(*file) : std::string(file.error().name()), *c.file);
    }
}

// Takes ownership of error, which may be null, and frees it on return. The message is copied into
// the Outcome before that happens. The caller's pointer is stale afterwards and must not be used
// or passed here again.
Outcome c_outcome(quillgate_status status, quillgate_error* error) {
    const CHandle<quillgate_error> owned(error);
    if (status == QUILLGATE_OK) return {"Ok", ""};
    return {quillgate_status_name(status), error ? quillgate_error_message(error) : ""};
}

// Calls a setter only for the members that are set, so the C policy distinguishes unset from zero
// just as the C++ one does.
CHandle<quillgate_policy> c_policy(const Policy& policy) {
    quillgate_policy* made = nullptr;
    EXPECT_EQ(quillgate_policy_new(&made), QUILLGATE_OK);
    CHandle<quillgate_policy> owned(made);
    if (policy.expected_file) {
        EXPECT_EQ(quillgate_policy_expect_file(made, policy.expected_file->data(),
                                               policy.expected_file->size()),
                  QUILLGATE_OK);
    }
    if (policy.not_older_than) {
        EXPECT_EQ(quillgate_policy_not_older_than(made, *policy.not_older_than), QUILLGATE_OK);
    }
    if (policy.max_age) {
        EXPECT_EQ(quillgate_policy_max_age(made, *policy.max_age), QUILLGATE_OK);
    }
    if (policy.now) {
        EXPECT_EQ(quillgate_policy_now(made, *policy.now), QUILLGATE_OK);
    }
    return owned;
}

// Starts a C verifier over the case's payload, ready for finalize.
CHandle<quillgate_stream_verifier> c_verifier(const Signed& texts, bool tampered) {
    quillgate_public_key* key = nullptr;
    quillgate_signature* signature = nullptr;
    quillgate_stream_verifier* verifier = nullptr;
    // EXPECT and not ASSERT, here and in c_policy, because the ASSERT macros return without a
    // value and so fit only functions returning void.
    EXPECT_EQ(
        quillgate_public_key_decode(texts.key_text.data(), texts.key_text.size(), &key, nullptr),
        QUILLGATE_OK);
    const CHandle<quillgate_public_key> owned_key(key);
    EXPECT_EQ(quillgate_signature_decode(texts.signature_text.data(), texts.signature_text.size(),
                                         &signature, nullptr),
              QUILLGATE_OK);
    const CHandle<quillgate_signature> owned_signature(signature);
    EXPECT_EQ(quillgate_public_key_verify_stream(key, signature, &verifier, nullptr), QUILLGATE_OK);
    // The key and the signature are freed when this function returns, while the verifier lives on
    // in the caller, so it has to work without them.
    CHandle<quillgate_stream_verifier> owned(verifier);
    const auto& payload = tampered ? TAMPERED : PAYLOAD;
    EXPECT_EQ(quillgate_stream_verifier_update(verifier, payload.data(), payload.size()),
              QUILLGATE_OK);
    return owned;
}

TEST_P(PolicyTable, C) {
    const PolicyCase& c = GetParam();
    const Signed texts = sign_with_comment(c.comment);
    const auto policy = c_policy(c.policy);

    const auto verifier = c_verifier(texts, c.tampered);
    quillgate_verified* verified = nullptr;
    quillgate_error* error = nullptr;
    const quillgate_status status =
        quillgate_stream_verifier_finalize(verifier.get(), policy.get(), &verified, &error);
    const CHandle<quillgate_verified> owned(verified);
    const Outcome got = c_outcome(status, error);
    EXPECT_EQ(got.name, c.expect) << got.message;
    // A result handle must appear exactly when the status is OK; a refused policy must not hand
    // one out.
    EXPECT_EQ(verified != nullptr, status == QUILLGATE_OK);
    for (const std::string& text : c.message)
        EXPECT_NE(got.message.find(text), std::string::npos) << got.message << " lacks " << text;

    // Without a policy, then checked: the same verdict, and the comment and its fields.
    const auto unchecked = c_verifier(texts, c.tampered);
    quillgate_verified* plain = nullptr;
    const quillgate_status plain_status =
        quillgate_stream_verifier_finalize(unchecked.get(), nullptr, &plain, nullptr);
    const CHandle<quillgate_verified> owned_plain(plain);
    ASSERT_EQ(plain_status, c.tampered ? QUILLGATE_INVALID_SIGNATURE : QUILLGATE_OK);
    if (c.tampered) return;
    // If the first finalize failed, c_outcome has freed what error points to. Clearing it keeps
    // that old pointer from being freed a second time after the check.
    error = nullptr;
    // The call first: it sets `error`, which c_outcome then takes over.
    const quillgate_status check_status = quillgate_verified_check(plain, policy.get(), &error);
    EXPECT_EQ(c_outcome(check_status, error).name, got.name);

    const char* text = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(quillgate_verified_trusted_comment(plain, &text, &length), QUILLGATE_OK);
    EXPECT_EQ(std::string(text, length), c.comment);
    if (c.fields) {
        for (const auto& [name, value] : *c.fields) {
            const char* found = nullptr;
            std::size_t found_length = 0;
            ASSERT_EQ(
                quillgate_verified_field(plain, name.data(), name.size(), &found, &found_length),
                QUILLGATE_OK)
                << name;
            const auto first =
                std::ranges::find(*c.fields, name, &std::pair<std::string, std::string>::first);
            EXPECT_EQ(std::string(found, found_length), first->second);
        }
    }
    const char* absent = nullptr;
    // Starts at 1 so that the 0 expected below proves that the call wrote it. The 13 passed as the
    // name's length is that of "no such field", a name no row of the table may use.
    std::size_t absent_length = 1;
    EXPECT_EQ(quillgate_verified_field(plain, "no such field", 13, &absent, &absent_length),
              QUILLGATE_MISSING_FIELD);
    EXPECT_EQ(absent, nullptr);
    EXPECT_EQ(absent_length, 0U);
    if (c.timestamp) {
        std::uint64_t timestamp = 0;
        error = nullptr;
        const quillgate_status timestamp_status =
            quillgate_verified_timestamp(plain, &timestamp, &error);
        // Called on success as well, so that error is taken over either way. Inside this block the
        // variable hides the function of the same name.
        const Outcome timestamp_outcome = c_outcome(timestamp_status, error);
        EXPECT_EQ(
            timestamp_status == QUILLGATE_OK ? std::to_string(timestamp) : timestamp_outcome.name,
            *c.timestamp);
    }
}

// The table is loaded while the tests are being registered, before any of them runs, so an
// exception from load_cases is not the failure of a single case.
INSTANTIATE_TEST_SUITE_P(Cases, PolicyTable, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<PolicyCase>& param) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique and consist of ASCII letters, digits and underscores.
                             return param.param.name;
                         });

TEST(Policy, CommentWithAnyByteIsQuotedInOneLine) {
    const Signed texts =
        sign_with_comment(std::string("file:a\"b\\c\x01\x7F") + std::string(200, 'x'));
    auto verifier =
        PublicKey::decode(texts.key_text)->verify_stream(*Signature::decode(texts.signature_text));
    ASSERT_TRUE(verifier);
    verifier->update(PAYLOAD);
    // The file field's value runs on past the "a" to the end of the comment, so it differs from
    // the expected name and the message has to quote the comment.
    const auto verdict = verifier->finalize(Policy{.expected_file = "a"});
    ASSERT_FALSE(verdict);
    const std::string message = verdict.error().message();
    // In the raw string the backslashes are literal: the quote and the backslash come out escaped,
    // and the two control bytes as lowercase hex.
    EXPECT_NE(message.find(R"("a\"b\\c\x01\x7fxxx)"), std::string::npos) << message;
    EXPECT_NE(message.find("x\"..."), std::string::npos) << message;
    // The comment alone has 212 bytes, so a message under 200 cannot hold it whole; the dots after
    // the closing quote mark the cut.
    EXPECT_LT(message.size(), 200U) << message;
}

TEST(Policy, SecondFinalizeIsNoVerdict) {
    const Signed texts = sign_with_comment("timestamp:1700000000");
    auto verifier =
        PublicKey::decode(texts.key_text)->verify_stream(*Signature::decode(texts.signature_text));
    ASSERT_TRUE(verifier);
    verifier->update(PAYLOAD);
    ASSERT_TRUE(verifier->finalize());
    // Payload and signature were good, as the first call showed, yet a second call must fail: a
    // verifier gives its verdict once.
    EXPECT_EQ(verifier->finalize().error().kind(), ErrorKind::InvalidSignature);
}

}  // namespace
}  // namespace quillgate
