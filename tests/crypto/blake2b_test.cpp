// BLAKE2b against the unkeyed known answers (blake2b_unkeyed_kat.json, inputs of 0 to 255 bytes),
// RFC 7693's "abc", the boundary lengths around the kept-back last block, shorter digests,
// every way of feeding the incremental interface, the counter's carry, the two broken caller
// contracts, and OpenSSL. Every test that computes a digest runs once per compression this CPU
// can run (the test names end in the compression's name); the choice between the compressions
// has tests of its own.
#include "quillgate/blake2b.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "crypto/allocation_counter.hpp"
#include "crypto/blake2b_seam.hpp"
#include "crypto/blake2b_test_access.hpp"
#include "crypto/hash_feeding.hpp"
#include "support/json.hpp"

namespace quillgate {

namespace blake2b {
// Test output names the compression instead of dumping its bytes.
void PrintTo(Compression compression, std::ostream* os) { *os << name(compression); }
}  // namespace blake2b

namespace test {
namespace {

using blake2b::Compression;

std::vector<Compression> compressions() {
    const std::span<const Compression> available = blake2b::available_compressions();
    return {available.begin(), available.end()};
}

std::string compression_name(const testing::TestParamInfo<Compression>& info) {
    return std::string(blake2b::name(info.param));
}

// Fixtures whose tests run under each available compression in turn, pinned; afterwards the
// process is back to its unsettled start.
class Blake2bEachCompression : public testing::TestWithParam<Compression> {
protected:
    void SetUp() override { blake2b::use_compression(GetParam()); }
    void TearDown() override { blake2b::unsettle(); }
};

INSTANTIATE_TEST_SUITE_P(, Blake2bEachCompression, testing::ValuesIn(compressions()),
                         compression_name);

std::string digest_in_runs(std::span<const std::uint8_t> message, const Runs& runs,
                           std::size_t outlen = BLAKE2B_OUTBYTES) {
    Blake2b hasher(outlen);
    feed_runs(message, runs, [&](std::span<const std::uint8_t> run) { hasher.update(run); });
    std::vector<std::uint8_t> out(outlen);
    hasher.finalize(out);
    return to_hex(out);
}

// Checks the digest of `message` fed in one run, byte by byte, in runs of 127, 128, 129 and 256
// bytes, cut in two at every offset (short messages) and in random runs with empty runs mixed
// in (all messages).
void expect_digest_every_way(std::span<const std::uint8_t> message, const std::string& expected,
                             std::mt19937_64& rng) {
    const std::size_t n = message.size();
    EXPECT_EQ(digest_in_runs(message, one_run(n)), expected) << "one run";
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{129}, std::size_t{256}}) {
        EXPECT_EQ(digest_in_runs(message, fixed_runs(n, size)), expected) << "runs of " << size;
    }
    if (n <= 1024) {
        for (std::size_t at = 0; at <= n; ++at) {
            EXPECT_EQ(digest_in_runs(message, split_at(n, at)), expected) << "split at " << at;
        }
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(digest_in_runs(message, random_runs(n, rng, 3 * BLAKE2B_BLOCKBYTES)), expected)
            << "random runs, round " << i;
    }
}

std::vector<HashCase> unkeyed_kat() {
    const Json file = Json::parse_file(vectors_dir() + "/blake2b_unkeyed_kat.json");
    std::vector<HashCase> cases;
    for (const Json& c : file.as_array()) {
        c.require_only_keys({"in", "out"});
        HashCase hc{"", from_hex(c["in"].as_string()), c["out"].as_string()};
        hc.name = "In" + std::to_string(hc.message.size());
        if (hc.message != counting_bytes(cases.size())) throw std::runtime_error("kat: bad in");
        cases.push_back(std::move(hc));
    }
    return cases;
}

std::vector<HashCase> rfc7693_abc() {
    const Json file = Json::parse_file(vectors_dir() + "/blake2b_rfc7693_abc.json");
    file.require_only_keys({"description", "source", "tests"});
    std::vector<HashCase> cases;
    for (const Json& c : file["tests"].as_array()) {
        c.require_only_keys({"in_ascii", "in", "out"});
        cases.push_back({"Abc", from_hex(c["in"].as_string()), c["out"].as_string()});
    }
    return cases;
}

// Around the kept-back last block: 128 bytes are compressed once, as the final block; 256
// twice; 257 three times. Messages 00 01 02 ..; digests from an independent implementation
// (Python's hashlib).
std::vector<HashCase> boundary_cases() {
    const std::pair<std::size_t, const char*> table[] = {
        {0,
         "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
         "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
        {127,
         "b6292669ccd38d5f01caae96ba272c76a879a45743afa0725d83b9ebb26665b7"
         "31f1848c52f11972b6644f554c064fa90780dbbbf3a89d4fc31f67df3e5857ef"},
        {128,
         "2319e3789c47e2daa5fe807f61bec2a1a6537fa03f19ff32e87eecbfd64b7e0e"
         "8ccff439ac333b040f19b0c4ddd11a61e24ac1fe0f10a039806c5dcc0da3d115"},
        {129,
         "f59711d44a031d5f97a9413c065d1e614c417ede998590325f49bad2fd444d3e"
         "4418be19aec4e11449ac1a57207898bc57d76a1bcf3566292c20c683a5c4648f"},
        {255,
         "5b21c5fd8868367612474fa2e70e9cfa2201ffeee8fafab5797ad58fefa17c9b"
         "5b107da4a3db6320baaf2c8617d5a51df914ae88da3867c2d41f0cc14fa67928"},
        {256,
         "1ecc896f34d3f9cac484c73f75f6a5fb58ee6784be41b35f46067b9c65c63a67"
         "94d3d744112c653f73dd7deb6666204c5a9bfa5b46081fc10fdbe7884fa5cbf8"},
        {257,
         "d8bfe068de0b4f9fa876a3f8024eb9f7b0029fd5dcf251199e065cee89e1a282"
         "c8dbf0442f2ade7294ac1c6be19b388dc990c34d8cb79f5f10c54fa813834fda"},
    };
    return counting_cases(table);
}

class Blake2bKnownAnswer : public testing::TestWithParam<std::tuple<HashCase, Compression>> {
protected:
    void SetUp() override { blake2b::use_compression(std::get<1>(GetParam())); }
    void TearDown() override { blake2b::unsettle(); }
};

TEST_P(Blake2bKnownAnswer, EveryWayOfFeeding) {
    const HashCase& c = std::get<0>(GetParam());
    std::mt19937_64 rng(std::hash<std::string>{}(c.name));
    expect_digest_every_way(c.message, c.digest, rng);
}

std::string case_and_compression_name(
    const testing::TestParamInfo<std::tuple<HashCase, Compression>>& info) {
    return std::get<0>(info.param).name + "_" + std::string(blake2b::name(std::get<1>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(Unkeyed, Blake2bKnownAnswer,
                         testing::Combine(testing::ValuesIn(or_none(unkeyed_kat)),
                                          testing::ValuesIn(compressions())),
                         case_and_compression_name);
INSTANTIATE_TEST_SUITE_P(Rfc7693, Blake2bKnownAnswer,
                         testing::Combine(testing::ValuesIn(or_none(rfc7693_abc)),
                                          testing::ValuesIn(compressions())),
                         case_and_compression_name);
INSTANTIATE_TEST_SUITE_P(Boundary, Blake2bKnownAnswer,
                         testing::Combine(testing::ValuesIn(boundary_cases()),
                                          testing::ValuesIn(compressions())),
                         case_and_compression_name);

// The portable compression is always there and comes first; each vector form is offered
// exactly when the CPU has its features (asked here of the compiler's run-time check, not of
// the C library that the choice asks); a process starts unsettled on the portable one; each
// compression can be pinned in turn.
TEST(Blake2bCompressions, AvailableAndPinned) {
    const std::vector<Compression> available = compressions();
    ASSERT_FALSE(available.empty());
    EXPECT_EQ(available.front(), Compression::portable);
#if defined(__x86_64__)
    // GLIBC_TUNABLES can hide features from the C library but not from the compiler's check.
    if (std::getenv("GLIBC_TUNABLES") == nullptr) {
        const bool avx2 = __builtin_cpu_supports("avx2");
        const bool avx512vl =
            avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
        EXPECT_EQ(std::ranges::count(available, Compression::avx2), avx2 ? 1 : 0);
        EXPECT_EQ(std::ranges::count(available, Compression::avx512vl), avx512vl ? 1 : 0);
    }
#endif
    EXPECT_FALSE(blake2b::compression_settled());
    EXPECT_EQ(blake2b::compression_in_use(), Compression::portable);
    for (const Compression c : available) {
        blake2b::use_compression(c);
        EXPECT_EQ(blake2b::compression_in_use(), c);
        EXPECT_TRUE(blake2b::compression_settled());
    }
    blake2b::unsettle();
    EXPECT_FALSE(blake2b::compression_settled());
    EXPECT_EQ(blake2b::compression_in_use(), Compression::portable);
}

TEST(Blake2b, VectorFilesHoldEveryCase) {
    EXPECT_EQ(unkeyed_kat().size(), 256u);
    ASSERT_EQ(rfc7693_abc().size(), 1u);
    EXPECT_EQ(rfc7693_abc()[0].message, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

// Digest lengths below 64 change the parameter block, not only the output's length.
TEST_P(Blake2bEachCompression, ShorterDigests) {
    const std::pair<std::size_t, const char*> cases[] = {
        {1, "5f"},
        {20, "b83a5733ce63f2dd8266ea8ec93333d7935142cf"},
        {32, "63c3d97a9f8894d5e043a707b0fee7f7ec4c049a23bbf1079df20b4165f9e22d"},
        {48,
         "c3fb89d604f306fc6ee2aafebefbf69d26b21dbbdc055166858d527a4501ff47"
         "9894b533398334379c182ad6747bd1af"},
        {63,
         "07757495872687192c2be9b3c255dedfeec4035f29171d4a382f57a6dfd64e01"
         "9ee8da8914ba78c0be5e54b1c9b90d2c71b28dae6af4c4d81b250aa2edaaac"},
    };
    const std::vector<std::uint8_t> message = counting_bytes(200);
    for (const auto& [outlen, expected] : cases) {
        EXPECT_EQ(Blake2b(outlen).digest_length(), outlen);
        EXPECT_EQ(digest_in_runs(message, one_run(message.size()), outlen), expected)
            << "outlen " << outlen;
        EXPECT_EQ(digest_in_runs(message, fixed_runs(message.size(), 7), outlen), expected)
            << "outlen " << outlen;
    }
}

// The last block is kept back: after update the buffer holds 1 to 256 bytes and a block is
// compressed only when more bytes follow it, however the message was cut.
TEST(Blake2b, UpdateKeepsTheLastBlockBack) {
    std::mt19937_64 rng(42);
    for (const std::size_t n :
         {0u, 1u, 127u, 128u, 129u, 255u, 256u, 257u, 383u, 384u, 385u, 1000u}) {
        const std::vector<std::uint8_t> message = counting_bytes(n);
        for (const Runs& runs : {one_run(n), fixed_runs(n, 1), random_runs(n, rng, 300)}) {
            Blake2b hasher(BLAKE2B_OUTBYTES);
            feed_runs(message, runs, [&](std::span<const std::uint8_t> r) { hasher.update(r); });
            // Whole blocks compressed, never the last one: 1 to 256 bytes held of a message
            // that has any (one run compresses all it can, single bytes fill the buffer first).
            const std::size_t held = Blake2bTestAccess::held(hasher);
            EXPECT_TRUE(n == 0 ? held == 0 : held >= 1 && held <= 256) << n << " " << held;
            EXPECT_EQ((n - held) % 128, 0u) << n;
            EXPECT_EQ(Blake2bTestAccess::counter(hasher),
                      (std::array<std::uint64_t, 2>{n - held, 0}))
                << n;
            std::array<std::uint8_t, BLAKE2B_OUTBYTES> out;
            hasher.finalize(out);
            EXPECT_EQ(Blake2bTestAccess::counter(hasher), (std::array<std::uint64_t, 2>{n, 0}))
                << n;
        }
    }
}

// The reference's byte counter: 128 bits as two words, added to with an explicit carry (no
// 128-bit integer type on 32-bit targets).
struct Counter128 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;

    Counter128 plus(std::uint64_t n) const {
        const std::uint64_t sum = low + n;
        return Counter128{sum, high + (sum < n ? 1u : 0u)};
    }
};

// An independent reference, written loop by loop from RFC 7693 section 3 with its own 128-bit
// counter, which may start anywhere. It checks the hasher's two-word counter where no real
// message can take it (past 2^64 bytes); the KAT test below checks the reference itself.
std::string reference_blake2b(std::span<const std::uint8_t> message, Counter128 start) {
    static constexpr std::uint64_t iv[8] = {
        0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
        0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    static constexpr int sigma[12][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                          {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
                                          {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
                                          {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
                                          {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
                                          {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
                                          {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
                                          {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
                                          {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
                                          {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
                                          {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                          {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};
    std::uint64_t h[8];
    for (int i = 0; i < 8; ++i) h[i] = iv[i];
    h[0] ^= 0x01010040;
    auto compress = [&](const std::uint8_t* block, Counter128 t, bool last) {
        std::uint64_t m[16], v[16];
        for (int i = 0; i < 16; ++i) {
            m[i] = 0;
            for (int b = 7; b >= 0; --b) m[i] = m[i] << 8 | block[8 * i + b];
        }
        for (int i = 0; i < 8; ++i) {
            v[i] = h[i];
            v[i + 8] = iv[i];
        }
        v[12] ^= t.low;
        v[13] ^= t.high;
        if (last) v[14] = ~v[14];
        auto g = [&](int a, int b, int c, int d, std::uint64_t x, std::uint64_t y) {
            v[a] = v[a] + v[b] + x;
            v[d] = std::rotr(v[d] ^ v[a], 32);
            v[c] = v[c] + v[d];
            v[b] = std::rotr(v[b] ^ v[c], 24);
            v[a] = v[a] + v[b] + y;
            v[d] = std::rotr(v[d] ^ v[a], 16);
            v[c] = v[c] + v[d];
            v[b] = std::rotr(v[b] ^ v[c], 63);
        };
        for (const auto& s : sigma) {
            g(0, 4, 8, 12, m[s[0]], m[s[1]]);
            g(1, 5, 9, 13, m[s[2]], m[s[3]]);
            g(2, 6, 10, 14, m[s[4]], m[s[5]]);
            g(3, 7, 11, 15, m[s[6]], m[s[7]]);
            g(0, 5, 10, 15, m[s[8]], m[s[9]]);
            g(1, 6, 11, 12, m[s[10]], m[s[11]]);
            g(2, 7, 8, 13, m[s[12]], m[s[13]]);
            g(3, 4, 9, 14, m[s[14]], m[s[15]]);
        }
        for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
    };
    const std::size_t blocks = message.empty() ? 1 : (message.size() + 127) / 128;
    Counter128 t = start;
    for (std::size_t i = 0; i + 1 < blocks; ++i) {
        t = t.plus(128);
        compress(message.data() + 128 * i, t, false);
    }
    std::uint8_t last[128] = {};
    const std::size_t rest = message.size() - 128 * (blocks - 1);
    if (rest != 0) std::memcpy(last, message.data() + 128 * (blocks - 1), rest);
    t = t.plus(rest);
    compress(last, t, true);
    std::vector<std::uint8_t> out(64);
    for (std::size_t i = 0; i < 64; ++i) {
        out[i] = static_cast<std::uint8_t>(h[i / 8] >> (8 * (i % 8)));
    }
    return to_hex(out);
}

TEST(Blake2b, ReferenceMatchesTheKnownAnswers) {
    for (const HashCase& c : unkeyed_kat()) EXPECT_EQ(reference_blake2b(c.message, {}), c.digest);
}

TEST_P(Blake2bEachCompression, CounterCarriesIntoTheHighWord) {
    std::mt19937_64 rng(7);
    const std::vector<std::uint8_t> message = random_bytes(1000, rng);
    constexpr std::uint64_t max = ~std::uint64_t{0};
    // The carry lands on a middle block, on the final block (in update and in finalize), and
    // from a low word that is not a multiple of 128.
    for (const std::uint64_t low : {max - 255, max - 127, max - 999, max - 871, max - 6, max}) {
        for (const Runs& runs : {one_run(message.size()), fixed_runs(message.size(), 1),
                                 random_runs(message.size(), rng, 300)}) {
            Blake2b hasher(BLAKE2B_OUTBYTES);
            Blake2bTestAccess::set_counter(hasher, low, 5);
            feed_runs(message, runs, [&](std::span<const std::uint8_t> r) { hasher.update(r); });
            std::array<std::uint8_t, BLAKE2B_OUTBYTES> out;
            hasher.finalize(out);
            const Counter128 start{low, 5};
            const Counter128 end = start.plus(message.size());
            EXPECT_EQ(to_hex(out), reference_blake2b(message, start)) << "low word " << low;
            EXPECT_EQ(Blake2bTestAccess::counter(hasher),
                      (std::array<std::uint64_t, 2>{end.low, end.high}));
        }
    }
}

TEST(Blake2bDeathTest, BrokenContractsStopTheProgram) {
    // Threadsafe (the child re-runs this program) unless the run chose a style: under an
    // emulator without binfmt the program cannot be re-run, and "fast" only forks.
    if (std::getenv("GTEST_DEATH_TEST_STYLE") == nullptr) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    const char* outlen_message = "outlen > 0 && outlen <= BLAKE2B_OUTBYTES";
    EXPECT_DEATH(Blake2b{0}, outlen_message);
    EXPECT_DEATH(Blake2b{65}, outlen_message);
    EXPECT_DEATH(Blake2b{std::numeric_limits<std::size_t>::max()}, outlen_message);

    const char* out_message = "out.size\\(\\) == digest_length";
    std::array<std::uint8_t, 65> area{};
    EXPECT_DEATH(Blake2b(64).finalize(std::span(area).first(63)), out_message);
    EXPECT_DEATH(Blake2b(64).finalize(area), out_message);
    EXPECT_DEATH(Blake2b(32).finalize(std::span(area).first(64)), out_message);
    EXPECT_DEATH(Blake2b(1).finalize({}), out_message);

    // Pinning a compression this CPU does not offer would run instructions it lacks.
    EXPECT_DEATH(blake2b::use_compression(static_cast<Compression>(99)),
                 "the compression is available");
}

TEST(Blake2b, AllocatesNothing) {
    {  // the counter sees allocations at all
        const std::size_t probe = allocations();
        probe_allocation();
        ASSERT_GT(allocations(), probe);
    }
    // The one-run update of 1 MiB settles the compression: the timing allocates nothing either.
    blake2b::unsettle();
    std::mt19937_64 rng(3);
    const std::vector<std::uint8_t> message = random_bytes(1 << 20, rng);
    const Runs runs = random_runs(message.size(), rng, 4096);
    std::array<std::uint8_t, BLAKE2B_OUTBYTES> streamed, one_run_digest;
    const std::size_t before = allocations();
    Blake2b hasher(BLAKE2B_OUTBYTES);
    feed_runs(message, runs, [&](std::span<const std::uint8_t> run) { hasher.update(run); });
    hasher.finalize(streamed);
    Blake2b whole(BLAKE2B_OUTBYTES);
    whole.update(message);
    whole.finalize(one_run_digest);
    EXPECT_EQ(allocations(), before);
    EXPECT_EQ(streamed, one_run_digest);
    EXPECT_TRUE(blake2b::compression_settled());
    blake2b::unsettle();
}

// The choice: messages below the threshold, whatever their runs, run the portable compression
// and time nothing; the first message that reaches it, in one run or in total, times the
// compressions once and settles on one the CPU offers, without changing a digest; a pinned
// compression is never timed over.
TEST(Blake2bChoice, SettlesOnceOnLargeMessagesOnly) {
    constexpr std::size_t threshold = 1 << 20;
    std::mt19937_64 rng(11);
    const std::vector<std::uint8_t> message = random_bytes(3 * threshold + 77, rng);
    const auto prefix = [&](std::size_t n) { return std::span(message).first(n); };
    const std::string whole = reference_blake2b(message, Counter128{});
    const std::size_t before = blake2b::measurements_run();
    blake2b::unsettle();

    for (const Runs& runs : {one_run(threshold - 1), fixed_runs(threshold - 1, 4096),
                             random_runs(threshold - 1, rng, 300000)}) {
        EXPECT_EQ(digest_in_runs(prefix(threshold - 1), runs),
                  reference_blake2b(prefix(threshold - 1), Counter128{}));
    }
    EXPECT_FALSE(blake2b::compression_settled());
    EXPECT_EQ(blake2b::compression_in_use(), Compression::portable);
    EXPECT_EQ(blake2b::measurements_run(), before);

    struct Case {
        const char* how;
        Runs runs;
    };
    const Case cases[] = {
        {"one run of the threshold", {threshold, message.size() - threshold}},
        {"the threshold in total, runs of 64 KiB", fixed_runs(message.size(), 64 << 10)},
        {"the threshold in total, random runs", random_runs(message.size(), rng, 5000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        blake2b::unsettle();
        const std::size_t measured = blake2b::measurements_run();
        EXPECT_EQ(digest_in_runs(message, c.runs), whole);
        EXPECT_TRUE(blake2b::compression_settled());
        EXPECT_EQ(blake2b::measurements_run(), measured + 1);
        const Compression chosen = blake2b::compression_in_use();
        EXPECT_EQ(std::ranges::count(compressions(), chosen), 1);
        // Settled once: the next large message keeps it without timing again.
        EXPECT_EQ(digest_in_runs(message, one_run(message.size())), whole);
        EXPECT_EQ(blake2b::measurements_run(), measured + 1);
        EXPECT_EQ(blake2b::compression_in_use(), chosen);
    }

    for (const Compression pinned : compressions()) {
        blake2b::use_compression(pinned);
        const std::size_t measured = blake2b::measurements_run();
        EXPECT_EQ(digest_in_runs(message, one_run(message.size())), whole);
        EXPECT_EQ(blake2b::measurements_run(), measured);
        EXPECT_EQ(blake2b::compression_in_use(), pinned);
    }

    blake2b::unsettle();
    const Compression fastest = blake2b::settle_by_measurement();
    EXPECT_EQ(std::ranges::count(compressions(), fastest), 1);
    EXPECT_EQ(blake2b::compression_in_use(), fastest);
    blake2b::unsettle();
}

// A hasher whose compression changes between runs (as when the choice settles in the middle of
// its message) still computes the one digest: every pair of compressions, switched at several
// points.
TEST(Blake2bChoice, SwitchingMidMessageKeepsTheDigest) {
    std::mt19937_64 rng(12);
    const std::vector<std::uint8_t> message = random_bytes(5000, rng);
    const std::string expected = reference_blake2b(message, Counter128{});
    for (const Compression first : compressions()) {
        for (const Compression second : compressions()) {
            for (const std::size_t at : {1u, 128u, 256u, 257u, 1000u, 4999u}) {
                blake2b::use_compression(first);
                Blake2b hasher(BLAKE2B_OUTBYTES);
                hasher.update(std::span(message).first(at));
                blake2b::use_compression(second);
                hasher.update(std::span(message).subspan(at));
                std::array<std::uint8_t, BLAKE2B_OUTBYTES> out;
                hasher.finalize(out);
                EXPECT_EQ(to_hex(out), expected)
                    << blake2b::name(first) << " then " << blake2b::name(second) << " at " << at;
            }
        }
    }
    blake2b::unsettle();
}

// OpenSSL's BLAKE2b-512 as an independent oracle.
TEST_P(Blake2bEachCompression, MatchesOpenSsl) {
    expect_matches_openssl(openssl_blake2b512, 0xb1a4e2b,
                           [](std::span<const std::uint8_t> message, const Runs& runs) {
                               return digest_in_runs(message, runs);
                           });
}

}  // namespace
}  // namespace test
}  // namespace quillgate
