// Memory exhaustion at every allocation of a whole verification through the C interface: each
// call gives QUILLGATE_OUT_OF_MEMORY (or succeeds), nothing escapes as an exception, and nothing
// leaks (the sanitizer build checks leaks).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "capi/c_verify.hpp"
#include "support/failing_allocator.hpp"
#include "support/signer.hpp"

namespace quillgate {
namespace {

using test::CHandle;
namespace failing_allocator = test::failing_allocator;

// The first failure of a whole verification, and the error handed out for it.
struct Failure {
    quillgate_status status = QUILLGATE_OK;
    CHandle<quillgate_error> error;
    // What the key set's decode left in its failed_index, which starts out as NOT_SET.
    std::size_t failed_index = NOT_SET;
    static constexpr std::size_t NOT_SET = 99;
};

// Runs the calls with no allocation of its own, so that every allocation is the library's.
Failure verify(const char* const* key_texts, const std::size_t* key_lengths, bool as_key_set,
               const std::string& signature_text, const std::vector<std::uint8_t>& payload) {
    Failure failure;
    quillgate_error* error = nullptr;
    quillgate_public_key* key_raw = nullptr;
    quillgate_trusted_key_set* set_raw = nullptr;
    failure.status =
        as_key_set ? quillgate_trusted_key_set_decode(key_texts, key_lengths, 2,
                                                      &failure.failed_index, &set_raw, &error)
                   : quillgate_public_key_decode(key_texts[0], key_lengths[0], &key_raw, &error);
    const CHandle<quillgate_public_key> key(key_raw);
    const CHandle<quillgate_trusted_key_set> set(set_raw);
    if (failure.status == QUILLGATE_OK) {
        quillgate_signature* signature_raw = nullptr;
        failure.status = quillgate_signature_decode(signature_text.data(), signature_text.size(),
                                                    &signature_raw, &error);
        const CHandle<quillgate_signature> signature(signature_raw);
        quillgate_stream_verifier* verifier_raw = nullptr;
        if (failure.status == QUILLGATE_OK) {
            failure.status = as_key_set ? quillgate_trusted_key_set_verify_stream(
                                              set.get(), signature.get(), &verifier_raw, &error)
                                        : quillgate_public_key_verify_stream(
                                              key.get(), signature.get(), &verifier_raw, &error);
        }
        const CHandle<quillgate_stream_verifier> verifier(verifier_raw);
        if (failure.status == QUILLGATE_OK)
            failure.status =
                quillgate_stream_verifier_update(verifier.get(), payload.data(), payload.size());
        if (failure.status == QUILLGATE_OK)
            failure.status =
                quillgate_stream_verifier_finalize(verifier.get(), nullptr, nullptr, &error);
    }
    failure.error.reset(error);
    return failure;
}

TEST(CInterfaceAllocation, EveryFailedAllocationIsOutOfMemory) {
    std::vector<std::uint8_t> payload(2000);
    std::mt19937 rng(1);
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
    test::SignOptions a, b;
    a.seed.fill(1);
    b.seed.fill(2);
    b.key_id.fill(2);
    const auto fa = test::sign_payload(payload, a);
    const auto fb = test::sign_payload(payload, b);
    // The set holds both keys; the single key is the first, which made the signature.
    const char* const key_texts[] = {fa.key_text.data(), fb.key_text.data()};
    const std::size_t key_lengths[] = {fa.key_text.size(), fb.key_text.size()};

    for (const bool as_key_set : {false, true}) {
        bool completed = false;
        std::size_t budget = 0;
        for (; !completed && budget < 1000; ++budget) {
            // The first `budget` allocations succeed; from there on memory is exhausted.
            failing_allocator::arm(budget, failing_allocator::Then::Fail);
            const Failure failure =
                verify(key_texts, key_lengths, as_key_set, fa.signature_text, payload);
            failing_allocator::disarm();
            if (failure.status == QUILLGATE_OK) {
                completed = true;
                continue;
            }
            ASSERT_EQ(failure.status, QUILLGATE_OUT_OF_MEMORY)
                << "budget " << budget << ": " << quillgate_status_name(failure.status);
            // Running out is no key text's fault: the index is left alone.
            EXPECT_EQ(failure.failed_index, Failure::NOT_SET) << "budget " << budget;
            // The error itself may have found no memory; if it did, it says the same.
            if (failure.error) {
                EXPECT_EQ(quillgate_error_status(failure.error.get()), QUILLGATE_OUT_OF_MEMORY);
                EXPECT_STREQ(quillgate_error_message(failure.error.get()), "Out of memory");
            }
        }
        EXPECT_TRUE(completed) << (as_key_set ? "key set" : "single key");
        EXPECT_GT(budget, 3u) << "the verification allocates, so some budgets must have failed";
    }
}

}  // namespace
}  // namespace quillgate
