// Memory running out inside the library is a failure value, never an exception: every
// allocation of the decoders, of a key set and of verify_stream is made to fail in turn, and
// each call must then return OutOfMemory and nothing else. The tool reports such a failure as
// the same "Kind(OutOfMemory)" as its own. Error::message is the one exception: it returns a new
// std::string and throws std::bad_alloc like it.
//
// The failing allocator replaces the global operator new, so this is a test executable of its own.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bin/driver.hpp"
#include "bin/failure.hpp"
#include "quillgate/quillgate.hpp"
#include "support/failing_allocator.hpp"
#include "support/signer.hpp"

namespace quillgate {
namespace {

namespace failing_allocator = test::failing_allocator;

// Runs `call` with its first allocation failing, then its second, and so on, until a run
// allocates no more than the ones before it; `check` sees each result of a run in which an
// allocation failed. Returns the number of allocations of a run in which none failed.
template <typename Call, typename Check>
std::size_t fail_each_allocation(Call call, Check check) {
    for (std::size_t failing = 0;; ++failing) {
        failing_allocator::arm(failing);
        auto result = call();
        const bool failed = failing_allocator::seen() > failing;
        failing_allocator::disarm();
        if (!failed) return failing;
        check(result, failing);
    }
}

const Error OUT_OF_MEMORY(ErrorKind::OutOfMemory);

test::SignedFixture fixture(const std::vector<std::uint8_t>& payload) {
    test::SignOptions options;
    options.trusted_comment = std::string(100, 't');  // long enough to live on the heap
    return test::sign_payload(payload, options);
}

TEST(AllocationFailure, DecodersReturnOutOfMemory) {
    const auto signed_fixture = fixture({1, 2, 3});
    const std::size_t key_allocations = fail_each_allocation(
        [&] { return PublicKey::decode(signed_fixture.key_text); },
        [](const auto& result, std::size_t failing) {
            EXPECT_EQ(result, std::unexpected(OUT_OF_MEMORY)) << "allocation " << failing;
        });
    EXPECT_GT(key_allocations, 0u);
    const std::size_t signature_allocations = fail_each_allocation(
        [&] { return Signature::decode(signed_fixture.signature_text); },
        [](const auto& result, std::size_t failing) {
            EXPECT_EQ(result, std::unexpected(OUT_OF_MEMORY)) << "allocation " << failing;
        });
    EXPECT_GT(signature_allocations, 0u);

    // Running out is no key text's fault: the failure carries no index.
    test::SignOptions other;
    other.seed.fill(7);
    other.key_id.fill(7);
    const std::string other_key_text =
        test::sign_payload(std::vector<std::uint8_t>{4}, other).key_text;
    const std::array<std::string_view, 2> key_texts{signed_fixture.key_text, other_key_text};
    const std::size_t set_allocations = fail_each_allocation(
        [&] { return TrustedKeySet::decode(key_texts); },
        [](const auto& result, std::size_t failing) {
            EXPECT_EQ(result, std::unexpected(KeySetError(OUT_OF_MEMORY, std::nullopt)))
                << "allocation " << failing;
        });
    EXPECT_GT(set_allocations, 2u);
}

TEST(AllocationFailure, VerifyStreamReturnsOutOfMemoryAndFinalizeAllocatesNothing) {
    const std::vector<std::uint8_t> payload{1, 2, 3};
    const auto signed_fixture = fixture(payload);
    const auto key = PublicKey::decode(signed_fixture.key_text);
    const auto signature = Signature::decode(signed_fixture.signature_text);
    ASSERT_TRUE(key && signature);
    const std::size_t allocations =
        fail_each_allocation([&] { return key->verify_stream(*signature); },
                             [](const auto& result, std::size_t failing) {
                                 ASSERT_FALSE(result.has_value()) << "allocation " << failing;
                                 EXPECT_EQ(result.error(), OUT_OF_MEMORY);
                             });
    EXPECT_GT(allocations, 0u);

    auto verifier = key->verify_stream(*signature);
    ASSERT_TRUE(verifier.has_value());
    failing_allocator::arm(0);
    verifier->update(payload);
    const auto verdict = verifier->finalize();
    failing_allocator::disarm();
    EXPECT_EQ(failing_allocator::seen(), 0u);
    EXPECT_TRUE(verdict.has_value());
}

// Making an error with texts reports running out as the error OutOfMemory; rendering one
// throws, as building any std::string does.
TEST(AllocationFailure, ErrorTexts) {
    const std::string path(100, 'p');  // too long for any inline buffer
    failing_allocator::arm(0);
    const Error made = Error::io(2, path);
    failing_allocator::arm(0);
    const Error with_message = Error::with_message(ErrorKind::Rollback, path);
    failing_allocator::disarm();
    EXPECT_EQ(made, OUT_OF_MEMORY);
    EXPECT_EQ(with_message, OUT_OF_MEMORY);

    const Error error = Error::io(2, path);
    failing_allocator::arm(0);
    EXPECT_THROW((void)error.message(), std::bad_alloc);
    failing_allocator::disarm();
}

std::string first_line(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// Whichever allocation of the tool's run fails, the run reports Kind(OutOfMemory): the failure
// from the library is shown as the tool shows its own.
TEST(AllocationFailure, TheToolReportsKindOutOfMemory) {
    const std::string examples = QUILLGATE_EXAMPLES_DIR;
    const std::string payload = examples + "/update.bin";
    const std::string signature_file = examples + "/update.bin.sig";
    const std::string encoded_key = first_line(examples + "/update.pub.b64");
    const std::array<const char*, 4> args{"quillgate", payload.c_str(), signature_file.c_str(),
                                          encoded_key.c_str()};
    const std::size_t allocations = fail_each_allocation(
        [&] { return tool::run(args); },
        [](const auto& result, std::size_t failing) {
            ASSERT_FALSE(result.has_value()) << "allocation " << failing;
            const auto* failure = std::get_if<tool::Failure>(&result.error());
            ASSERT_NE(failure, nullptr) << "allocation " << failing;
            EXPECT_EQ(tool::debug_form(*failure), "Kind(OutOfMemory)") << "allocation " << failing;
        });
    EXPECT_GT(allocations, 3u);
}

}  // namespace
}  // namespace quillgate
