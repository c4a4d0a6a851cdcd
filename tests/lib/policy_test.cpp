// The policy table (tests/vectors/policy_cases.json), run through the C++ API and the C
// interface alike: each case signs a payload with its trusted comment, verifies it with its
// policy and expects the same verdict, the same fields and the same messages from both.
#include "quillgate/policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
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

// Each entry of the table becomes a PolicyCase, and each case runs twice, once through the C++
// classes and once through the C functions. A run signs PAYLOAD with the case's comment, feeds the
// payload or its tampered twin to two verifiers, finalizes one with the policy and the other
// without, and then checks the policy on the second result; both ways must give the same verdict.
// The fields of the comment are read from that second result, so they can be tested even where the
// policy refuses. Outcome reduces the results of both interfaces to a name and a message. A few
// tests outside the table cover quoting, null pointers and a repeated finalize.
struct PolicyCase {
    std::string name;
    std::string comment;
    Policy policy;
    // Feeds TAMPERED instead of PAYLOAD to the verifiers; the signature is made over PAYLOAD
    // either way.
    bool tampered = false;
    std::string expect;                   // "Ok" or an error's name
    std::vector<std::string> message;     // texts the error's message holds
    // Unset means the case does not test the fields, while an empty list means that the comment
    // must have none.
    std::optional<std::vector<std::pair<std::string, std::string>>> fields;
    std::optional<std::string> timestamp;  // decimal, or an error's name
    std::optional<std::string> expires;    // decimal, or an error's name
    std::optional<std::string> file;       // the value, or an error's name
    bool expressible = true;  // every policy value fits this interface's types
};

// A policy value in seconds as std::uint64_t holds it: a JSON number, or {"integer": "<decimal>"}
// for one that a JSON number may not hold exactly. Nothing for a value that this interface's
// types cannot hold (a negative number, one beyond 64 bits, a text, a fraction, a boolean): only
// the interfaces whose types can hold those are given them.
std::optional<std::uint64_t> seconds(const Json& value) {
    if (value.type() == Json::Type::Object) {
        // Names the one key this form may have, so that a misspelt one is not taken for a value.
        value.require_only_keys({"integer"});
        const std::string& digits = value["integer"].as_string();
        std::uint64_t parsed = 0;
        // Reading into an unsigned type refuses a minus sign, and 18446744073709551616, one more
        // than 64 bits hold, gives an out-of-range error. Comparing end with the end of the text
        // refuses "12x", where reading stops after the 2.
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return parsed;
    }
    if (value.type() != Json::Type::Number) return std::nullopt;
    // A negative number is refused, and so is one that changes on the way through an integer: 1.5
    // becomes 1, which is not equal to 1.5, so the result is empty.
    const double number = value.as_number();
    // Exact for the small numbers the table writes as JSON numbers.
    if (number < 0 || number != static_cast<double>(static_cast<std::int64_t>(number)))
        return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

// Runs while the parameterized tests are being registered, before the first of them starts, so a
// table that cannot be read is not the failure of one case.
std::vector<PolicyCase> load_cases() {
    const Json table = Json::parse_file(test::vectors_dir() + "/policy_cases.json");
    // Optional keys are looked up only if present, so a misspelt one would silently drop its
    // check; listing the allowed keys here and for each entry and policy prevents that.
    table.require_only_keys({"about", "cases"});
    std::vector<PolicyCase> cases;
    for (const Json& entry : table["cases"].as_array()) {
        entry.require_only_keys({"name", "comment", "policy", "tampered", "expect", "message",
                                 "fields", "timestamp", "expires", "file", "state"});
        PolicyCase c;
        c.name = entry["name"].as_string();
        c.comment = entry["comment"].as_string();
        c.expect = entry["expect"].as_string();
        const Json& policy = entry["policy"];
        policy.require_only_keys({"expected_file", "not_older_than", "max_age", "now",
                                  "max_clock_skew", "ignore_expiry"});
        if (policy.contains("expected_file")) {
            if (policy["expected_file"].type() == Json::Type::String)
                c.policy.expected_file = policy["expected_file"].as_string();
            else
                c.expressible = false;
        }
        // Pairs each key with the Policy member it fills, so the four numeric limits share one
        // piece of code.
        for (const auto& [key, field] :
             {std::pair{"not_older_than", &Policy::not_older_than},
              std::pair{"max_age", &Policy::max_age}, std::pair{"now", &Policy::now},
              std::pair{"max_clock_skew", &Policy::max_clock_skew}}) {
            if (!policy.contains(key)) continue;
            // An empty result would look like a limit that was not set and weaken the policy, so
            // the case is marked as not expressible and both tests skip it.
            c.policy.*field = seconds(policy[key]);
            if (!(c.policy.*field)) c.expressible = false;
        }
        if (policy.contains("ignore_expiry"))
            c.policy.ignore_expiry = policy["ignore_expiry"].as_bool();
        // An updater's recorded state is a lower bound like not_older_than: the later one holds.
        if (entry.contains("state")) {
            const auto state = seconds(entry["state"]);
            if (!state) throw std::runtime_error("policy_cases.json: a state that is not seconds");
            // With not_older_than 100 and a state of 200 the bound is 200; with 300 and 200 it
            // stays 300. An absent bound counts as 0, so the state alone decides.
            c.policy.not_older_than = std::max(c.policy.not_older_than.value_or(0), *state);
        }
        if (entry.contains("tampered")) c.tampered = entry["tampered"].as_bool();
        if (entry.contains("message")) {
            for (const Json& text : entry["message"].as_array())
                c.message.push_back(text.as_string());
        }
        if (entry.contains("fields")) {
            // The list is created before the loop, so an empty array in the table still asks for a
            // comment without fields.
            c.fields.emplace();
            for (const Json& field : entry["fields"].as_array())
                c.fields->emplace_back(field[0].as_string(), field[1].as_string());
        }
        if (entry.contains("timestamp")) c.timestamp = entry["timestamp"].as_string();
        if (entry.contains("expires")) c.expires = entry["expires"].as_string();
        if (entry.contains("file")) c.file = entry["file"].as_string();
        cases.push_back(std::move(c));
    }
    return cases;
}

const std::vector<std::uint8_t> PAYLOAD = {'r', 'e', 'l', 'e', 'a', 's', 'e'};
// Differs from PAYLOAD in the last letter alone and has the same length, so only the content can
// give it away.
const std::vector<std::uint8_t> TAMPERED = {'r', 'e', 'l', 'e', 'a', 's', 'E'};

struct Signed {
    std::string key_text;
    std::string signature_text;
};

// Uses the signer's default key for each case, so the comment is the one thing that differs
// between two signatures.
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

// A template because validate, finalize and check may carry different values on success; only
// success itself and the error matter here.
template <typename Value>
Outcome outcome_of(const std::expected<Value, Error>& result) {
    if (result) return {"Ok", ""};
    return {std::string(result.error().name()), result.error().message()};
}

// Gives the form the table is written in: 1700000000 becomes "1700000000", and a failure becomes
// the error's name.
std::string timestamp_outcome(const std::expected<std::uint64_t, Error>& timestamp) {
    return timestamp ? std::to_string(*timestamp) : std::string(timestamp.error().name());
}

class PolicyTable : public testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyTable, Cpp) {
    const PolicyCase& c = GetParam();
    if (!c.expressible) GTEST_SKIP() << "a policy value that std::uint64_t cannot hold";
    // Compared as two yes-or-no answers: validate must refuse exactly the policies for which the
    // table expects InvalidPolicy, without having seen a signature.
    EXPECT_EQ(outcome_of(c.policy.validate()).name == "InvalidPolicy", c.expect == "InvalidPolicy");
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
    // Without a policy nothing but the tampering can make this fail, even in cases where the
    // policy refuses the comment.
    ASSERT_EQ(verified.has_value(), !c.tampered);
    if (!verified) {
        EXPECT_EQ(verified.error().kind(), ErrorKind::InvalidSignature);
        return;
    }
    // Checking after the verdict decides exactly as checking within it.
    EXPECT_EQ(outcome_of(verified->check(c.policy)).name, got.name);
    const TrustedComment& comment = verified->trusted_comment();
    EXPECT_EQ(comment.text(), c.comment);
    // If the policy accepted, its result must carry the same comment as the one obtained without
    // it.
    if (verdict) {
        EXPECT_EQ(verdict->trusted_comment(), comment);
    }
    if (c.fields) {
        std::vector<std::pair<std::string, std::string>> fields;
        for (const TrustedComment::Field field : comment.fields())
            fields.emplace_back(std::string(field.name), std::string(field.value));
        // The whole list is compared, so order, repeated names and values all count.
        EXPECT_EQ(fields, *c.fields);
        for (const auto& [name, value] : *c.fields) {
            // find gives the first field of the name.
            const auto found = comment.find(name);
            ASSERT_TRUE(found) << name;
            // The projection searches the expected list by name. For the fields a:1 and a:2 both
            // rounds of the loop look up "a" and expect "1", so find may not return the later
            // value.
            const auto first =
                std::ranges::find(*c.fields, name, &std::pair<std::string, std::string>::first);
            EXPECT_EQ(*found, first->second);
        }
    }
    if (c.timestamp) {
        // The expected text may be an error's name: a comment can be verified and still have no
        // readable timestamp.
        EXPECT_EQ(timestamp_outcome(comment.timestamp()), *c.timestamp);
    }
    if (c.expires) {
        EXPECT_EQ(timestamp_outcome(comment.expires()), *c.expires);
    }
    if (c.file) {
        const auto file = comment.file();
        EXPECT_EQ(file ? std::string(*file) : std::string(file.error().name()), *c.file);
    }
}

Outcome c_outcome(quillgate_status status, quillgate_error* error) {
    // Takes over the error, null included. The strings of the returned Outcome are copied before
    // the handle is destroyed, so nothing points into the freed error.
    const CHandle<quillgate_error> owned(error);
    if (status == QUILLGATE_OK) return {"Ok", ""};
    return {quillgate_status_name(status), error ? quillgate_error_message(error) : ""};
}

// The C policy of a case; each setter refuses a value out of range itself, and keeps it.
CHandle<quillgate_policy> c_policy(const Policy& policy) {
    quillgate_policy* made = nullptr;
    EXPECT_EQ(quillgate_policy_new(&made), QUILLGATE_OK);
    // Owned from here on; the raw pointer is used only for the calls below.
    CHandle<quillgate_policy> owned(made);
    if (policy.expected_file) {
        EXPECT_EQ(quillgate_policy_expect_file(made, policy.expected_file->data(),
                                               policy.expected_file->size()),
                  QUILLGATE_OK);
    }
    // Skips a limit that is not set. For the others the expected status follows from the value: up
    // to QUILLGATE_POLICY_SECONDS_MAX the setter returns OK, above it QUILLGATE_INVALID_POLICY.
    // The building goes on after a refusal, as the table expects finalize to report such a policy.
    const auto set = [](quillgate_status (*setter)(quillgate_policy*, uint64_t),
                        quillgate_policy* target, const std::optional<std::uint64_t>& value) {
        if (!value) return;
        EXPECT_EQ(setter(target, *value),
                  *value <= QUILLGATE_POLICY_SECONDS_MAX ? QUILLGATE_OK : QUILLGATE_INVALID_POLICY)
            << *value;
    };
    set(quillgate_policy_not_older_than, made, policy.not_older_than);
    set(quillgate_policy_max_age, made, policy.max_age);
    set(quillgate_policy_now, made, policy.now);
    set(quillgate_policy_max_clock_skew, made, policy.max_clock_skew);
    if (policy.ignore_expiry) {
        EXPECT_EQ(quillgate_policy_ignore_expiry(made, 1), QUILLGATE_OK);
    }
    return owned;
}

// Starts a C verifier over the case's payload, ready for finalize.
CHandle<quillgate_stream_verifier> c_verifier(const Signed& texts, bool tampered) {
    quillgate_public_key* key = nullptr;
    quillgate_signature* signature = nullptr;
    quillgate_stream_verifier* verifier = nullptr;
    EXPECT_EQ(
        quillgate_public_key_decode(texts.key_text.data(), texts.key_text.size(), &key, nullptr),
        QUILLGATE_OK);
    // Key and signature are released when this function returns, while the verifier lives on in
    // the caller: it has to work without them.
    const CHandle<quillgate_public_key> owned_key(key);
    EXPECT_EQ(quillgate_signature_decode(texts.signature_text.data(), texts.signature_text.size(),
                                         &signature, nullptr),
              QUILLGATE_OK);
    const CHandle<quillgate_signature> owned_signature(signature);
    EXPECT_EQ(quillgate_public_key_verify_stream(key, signature, &verifier, nullptr), QUILLGATE_OK);
    CHandle<quillgate_stream_verifier> owned(verifier);
    const auto& payload = tampered ? TAMPERED : PAYLOAD;
    EXPECT_EQ(quillgate_stream_verifier_update(verifier, payload.data(), payload.size()),
              QUILLGATE_OK);
    return owned;
}

TEST_P(PolicyTable, C) {
    const PolicyCase& c = GetParam();
    if (!c.expressible) GTEST_SKIP() << "a policy value that uint64_t cannot hold";
    const Signed texts = sign_with_comment(c.comment);
    const auto policy = c_policy(c.policy);

    const auto verifier = c_verifier(texts, c.tampered);
    quillgate_verified* verified = nullptr;
    quillgate_error* error = nullptr;
    // The error is created by this call and taken over by c_outcome below; the result gets a
    // handle that is destroyed at the end of the test.
    const quillgate_status status =
        quillgate_stream_verifier_finalize(verifier.get(), policy.get(), &verified, &error);
    const CHandle<quillgate_verified> owned(verified);
    const Outcome got = c_outcome(status, error);
    EXPECT_EQ(got.name, c.expect) << got.message;
    // A result is handed out on success only, so a caller that skips the status finds a null
    // pointer after a refusal.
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
    // A tampered payload gives no result, so there is nothing to check or to read fields from.
    if (c.tampered) return;
    // c_outcome has freed the error of the first finalize, so the old pointer must not be passed
    // on.
    error = nullptr;
    // The call first: it sets `error`, which c_outcome then takes over.
    const quillgate_status check_status = quillgate_verified_check(plain, policy.get(), &error);
    EXPECT_EQ(c_outcome(check_status, error).name, got.name);

    const char* text = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(quillgate_verified_trusted_comment(plain, &text, &length), QUILLGATE_OK);
    // Built from pointer and length, because a comment may hold any byte and a zero inside it
    // would otherwise end the text early.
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
    if (c.fields) {
        std::vector<std::pair<std::string, std::string>> fields;
        // No count is asked for: the index grows until the call answers QUILLGATE_MISSING_FIELD.
        // For two fields that is at index 2, and for none at index 0.
        for (std::size_t i = 0;; ++i) {
            const char *name = nullptr, *value = nullptr;
            std::size_t name_length = 0, value_length = 0;
            const quillgate_status at =
                quillgate_verified_field_at(plain, i, &name, &name_length, &value, &value_length);
            if (at == QUILLGATE_MISSING_FIELD) {
                // The end of the list also clears the outputs, so no pointer to the previous field
                // is left behind.
                EXPECT_TRUE(name == nullptr && value == nullptr && name_length == 0);
                break;
            }
            ASSERT_EQ(at, QUILLGATE_OK);
            ASSERT_TRUE(name != nullptr && value != nullptr);
            fields.emplace_back(std::string(name, name_length), std::string(value, value_length));
        }
        EXPECT_EQ(fields, *c.fields);
    }
    if (c.file) {
        const char* file = nullptr;
        std::size_t file_length = 0;
        error = nullptr;
        const quillgate_status file_status =
            quillgate_verified_file(plain, &file, &file_length, &error);
        const Outcome file_outcome = c_outcome(file_status, error);
        EXPECT_EQ(file_status == QUILLGATE_OK ? std::string(file, file_length) : file_outcome.name,
                  *c.file);
    }
    const char* absent = nullptr;
    // Starts at 1 so that the 0 expected afterwards can only come from the call. The 13 passed
    // below is the length of "no such field".
    std::size_t absent_length = 1;
    EXPECT_EQ(quillgate_verified_field(plain, "no such field", 13, &absent, &absent_length),
              QUILLGATE_MISSING_FIELD);
    EXPECT_EQ(absent, nullptr);
    EXPECT_EQ(absent_length, 0U);
    // Shared by timestamp and expires, whose C readers take the same arguments. The read comes
    // before c_outcome because it fills read_error, and the handle in c_outcome frees that error.
    const auto seconds_field = [plain](auto read, const std::string& expected) {
        std::uint64_t seconds = 0;
        quillgate_error* read_error = nullptr;
        const quillgate_status read_status = read(plain, &seconds, &read_error);
        const Outcome read_outcome = c_outcome(read_status, read_error);
        EXPECT_EQ(read_status == QUILLGATE_OK ? std::to_string(seconds) : read_outcome.name,
                  expected);
    };
    if (c.timestamp) seconds_field(quillgate_verified_timestamp, *c.timestamp);
    if (c.expires) seconds_field(quillgate_verified_expires, *c.expires);
}

INSTANTIATE_TEST_SUITE_P(Cases, PolicyTable, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<PolicyCase>& param) {
                             // The case's name becomes part of the test's name, so names in the
                             // table must be unique and made of letters, digits and underscores.
                             return param.param.name;
                         });

TEST(Policy, CommentWithAnyByteIsQuotedInOneLine) {
    // The file value holds a quote, a backslash and two control bytes, followed by 200 letters:
    // the first part tests the escapes and the rest the cutting of long texts.
    const Signed texts =
        sign_with_comment(std::string("file:a\"b\\c\x01\x7F") + std::string(200, 'x'));
    auto verifier =
        PublicKey::decode(texts.key_text)->verify_stream(*Signature::decode(texts.signature_text));
    ASSERT_TRUE(verifier);
    verifier->update(PAYLOAD);
    // Only expected_file is set. The value in the comment is longer than "a", so the policy
    // refuses it and the message has to quote what it found.
    const auto verdict = verifier->finalize(Policy{.expected_file = "a"});
    ASSERT_FALSE(verdict);
    const std::string message = verdict.error().message();
    EXPECT_NE(message.find(R"("a\"b\\c\x01\x7fxxx)"), std::string::npos) << message;
    // The dots stand after the closing quote, which tells a shortened text from one that ends in
    // dots itself.
    EXPECT_NE(message.find("x\"..."), std::string::npos) << message;
    // The value alone is over 200 characters, so a message below that length proves that it was
    // cut.
    EXPECT_LT(message.size(), 200U) << message;
}

// The C accessors of the fields and the setters refuse null pointers, and clear their outputs.
TEST(Policy, CFieldAccessorsAndSettersRefuseNullPointers) {
    const auto verifier = c_verifier(sign_with_comment("file:a"), false);
    quillgate_verified* verified = nullptr;
    ASSERT_EQ(quillgate_stream_verifier_finalize(verifier.get(), nullptr, &verified, nullptr),
              QUILLGATE_OK);
    const CHandle<quillgate_verified> owned(verified);
    // The outputs start as something other than null and 0, so that clearing them can be seen.
    const char *name = "x", *value = "x";
    std::size_t name_length = 1, value_length = 1;
    EXPECT_EQ(quillgate_verified_field_at(nullptr, 0, &name, &name_length, &value, &value_length),
              QUILLGATE_NULL_ARGUMENT);
    EXPECT_TRUE(name == nullptr && value == nullptr && name_length == 0 && value_length == 0);
    EXPECT_EQ(quillgate_verified_field_at(verified, 0, &name, nullptr, &value, &value_length),
              QUILLGATE_NULL_ARGUMENT);
    // The largest index there is must be answered like any other index past the end.
    EXPECT_EQ(
        quillgate_verified_field_at(verified, SIZE_MAX, &name, &name_length, &value, &value_length),
        QUILLGATE_MISSING_FIELD);
    const char* file = "x";
    std::size_t file_length = 1;
    // With the length's pointer missing, the pointer to the text is still cleared: a caller gets
    // both outputs or neither.
    EXPECT_EQ(quillgate_verified_file(verified, &file, nullptr, nullptr), QUILLGATE_NULL_ARGUMENT);
    EXPECT_EQ(file, nullptr);
    ASSERT_EQ(quillgate_verified_file(verified, &file, &file_length, nullptr), QUILLGATE_OK);
    EXPECT_EQ(std::string(file, file_length), "a");
    EXPECT_EQ(quillgate_policy_max_clock_skew(nullptr, 1), QUILLGATE_NULL_ARGUMENT);
    EXPECT_EQ(quillgate_policy_ignore_expiry(nullptr, 1), QUILLGATE_NULL_ARGUMENT);
    std::uint64_t expires = 1;
    EXPECT_EQ(quillgate_verified_expires(verified, nullptr, nullptr), QUILLGATE_NULL_ARGUMENT);
    EXPECT_EQ(quillgate_verified_expires(nullptr, &expires, nullptr), QUILLGATE_NULL_ARGUMENT);
    // It was 1 before the calls, so the refusal with a null result has set it to 0.
    EXPECT_EQ(expires, 0U);
}

TEST(Policy, SecondFinalizeIsNoVerdict) {
    const Signed texts = sign_with_comment("timestamp:1700000000");
    auto verifier =
        PublicKey::decode(texts.key_text)->verify_stream(*Signature::decode(texts.signature_text));
    ASSERT_TRUE(verifier);
    verifier->update(PAYLOAD);
    ASSERT_TRUE(verifier->finalize());
    // The first finalize used up the verifier. A second one must not repeat the success, so it
    // reports InvalidSignature although the payload was right.
    EXPECT_EQ(verifier->finalize().error().kind(), ErrorKind::InvalidSignature);
}

}  // namespace
}  // namespace quillgate
