// SHA-512 against the NIST CAVP byte-oriented vectors (SHA512ShortMsg.rsp, SHA512LongMsg.rsp),
// the NIST example digests (sha512_examples.json, without the `large` cases), the boundary
// lengths of the padding, every way of feeding the incremental interface, and OpenSSL.
#include "crypto/sha512.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypto/allocation_counter.hpp"
#include "crypto/hash_feeding.hpp"
#include "support/json.hpp"

namespace quillgate::test {
namespace {

// Feeds the given runs to one hasher in order and finalizes it once, after the last run. The
// cutting comes in apart from the bytes, so one message can be hashed under many run plans and
// each result held against the same digest. The known-answer tests and the OpenSSL comparison both
// go through here.
sha512::Digest digest_in_runs(std::span<const std::uint8_t> message, const Runs& runs) {
    sha512::Hash hasher;
    feed_runs(message, runs, [&](std::span<const std::uint8_t> run) { hasher.update(run); });
    return hasher.finalize();
}

// Checks the digest of `message` fed in one run, byte by byte, in runs of 127, 128 and 129
// bytes, cut in two at every offset (short messages) and in random runs with empty runs mixed
// in (all messages).
void expect_digest_every_way(std::span<const std::uint8_t> message, const std::string& expected,
                             std::mt19937_64& rng) {
    const std::size_t n = message.size();
    EXPECT_EQ(to_hex(sha512::hash(message)), expected) << "one-shot";
    EXPECT_EQ(to_hex(digest_in_runs(message, one_run(n))), expected) << "one run";
    // Counted modulo the block size of 128, runs of 127 leave 127 bytes pending, then 126, then
    // 125; runs of 129 leave 1, then 2; runs of 128 end on a block edge each time. Together they
    // move the fill level in both directions and also hold it at zero.
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{129}}) {
        EXPECT_EQ(to_hex(digest_in_runs(message, fixed_runs(n, size))), expected)
            << "runs of " << size;
    }
    // Each cut hashes the whole message again, so the work grows with the square of the length:
    // 1024 bytes already take 1025 digests. The loop includes 0 and n, the cuts that leave one
    // side empty.
    if (n <= 1024) {
        for (std::size_t at = 0; at <= n; ++at) {
            EXPECT_EQ(to_hex(digest_in_runs(message, split_at(n, at))), expected)
                << "split at " << at;
        }
    }
    // One generator runs through all four rounds without being reseeded, so the rounds do not
    // repeat one plan.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(to_hex(digest_in_runs(message, random_runs(n, rng, 2 * sha512::BLOCK_BYTES))),
                  expected)
            << "random runs, round " << i;
    }
}

// Reads a CAVS .rsp file: `Len = <bits>`, `Msg = <hex>`, `MD = <hex>` records, CRLF line ends.
// Len is in bits; Len = 0 comes with the placeholder Msg = 00.
std::vector<HashCase> read_rsp(const std::string& file) {
    std::istringstream text(read_file(vectors_dir() + "/" + file));
    std::vector<HashCase> cases;
    HashCase current;
    std::size_t len_bits = 0;
    // The key that must come next. Keys are taken only in the order Len, Msg, MD, so a repeated,
    // missing or swapped line throws instead of pairing a message with another record's digest.
    enum { WantLen, WantMsg, WantMd } want = WantLen;
    for (std::string line; std::getline(text, line);) {
        // getline splits at the line feed only and leaves the carriage return. It has to go before
        // the next test, or a blank CRLF line would not count as empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        const auto eq = line.find(" = ");
        const std::string key = line.substr(0, eq);
        // Without a separator, substr(0, npos) makes the whole line the key. The value needs its
        // own check because npos + 3 wraps around to 2 and would cut a piece out of the line.
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 3);
        if (key == "Len" && want == WantLen) {
            len_bits = std::stoul(value);
            if (len_bits % 8 != 0) throw std::runtime_error("rsp: Len not in whole bytes");
            // Starting from a fresh case drops the previous record's message and digest. The name
            // keeps the length in bits: Len = 8 becomes Len8.
            current = HashCase{"Len" + value, {}, {}};
            want = WantMsg;
        } else if (key == "Msg" && want == WantMsg) {
            current.message = from_hex(value);
            // This must come before the size check: the placeholder 00 decodes to one byte, and
            // its 8 bits would not match a Len of 0.
            if (len_bits == 0) current.message.clear();
            if (current.message.size() * 8 != len_bits) throw std::runtime_error("rsp: bad Msg");
            want = WantMd;
        } else if (key == "MD" && want == WantMd) {
            current.digest = to_hex(from_hex(value));  // lowercase
            cases.push_back(current);
            want = WantLen;
        } else {
            throw std::runtime_error("rsp: unexpected line in " + file + ": " + line);
        }
    }
    // A file that ends after Len or Msg would otherwise lose its last case silently. An empty file
    // passes here with no cases; VectorFilesHoldEveryCase catches that by its counts.
    if (want != WantLen) throw std::runtime_error("rsp: truncated record in " + file);
    return cases;
}

// The `sha512_examples.json` cases, without the `large` ones (0.5 to 1.6 GB each).
std::vector<HashCase> read_examples() {
    const Json file = Json::parse_file(vectors_dir() + "/sha512_examples.json");
    file.require_only_keys({"description", "cases"});
    std::vector<HashCase> cases;
    for (const Json& c : file["cases"].as_array()) {
        c.require_only_keys({"name", "description", "source", "msg_ascii", "msg_ascii_repeat",
                             "msg_hex", "repeat_byte_hex", "len_bytes", "sha512", "large"});
        // Skipped before the message is built, because a repeated byte is expanded in memory to
        // its full length.
        if (c.contains("large") && c["large"].as_bool()) continue;
        const auto len = static_cast<std::size_t>(c["len_bytes"].as_int());
        HashCase hc{c["name"].as_string(), {}, c["sha512"].as_string()};
        // Hex text takes precedence over a repeated byte. With neither, the message stays empty,
        // which the length check below accepts only when len_bytes is 0.
        if (c.contains("msg_hex")) {
            hc.message = from_hex(c["msg_hex"].as_string());
        } else if (!c["repeat_byte_hex"].is_null()) {
            hc.message.assign(len, from_hex(c["repeat_byte_hex"].as_string()).at(0));
        }
        if (hc.message.size() != len) throw std::runtime_error("examples: bad len_bytes");
        cases.push_back(std::move(hc));
    }
    return cases;
}

// Around the padding: 111 held bytes pad into one block, 112 into two; 127, 128 and 129 bytes
// sit around the block size. Messages 00 01 02 ..; digests from an independent implementation
// (Python's hashlib).
std::vector<HashCase> boundary_cases() {
    // Padding adds at least one marker byte and a 16-byte length: 111 + 1 + 16 = 128 fills a block
    // exactly, while 112 needs 129 and spills over. At 127 the marker takes the last byte and the
    // length goes into a second block.
    const std::pair<std::size_t, const char*> table[] = {
        {111,
         "a1a111449b198d9b1f538bad7f3fc1022b3a5b1a5e90a0bc860de8512746cbc3"
         "1599e6c834de3a3235327af0b51ff57bf7acf1974a73014d9c3953812edc7c8d"},
        {112,
         "c5fbd731d19d2ae1180f001be72c2c1aaba1d7b094b3748880e24593b8e117a7"
         "50e11c1bd867cc2f96dace8c8b74abd2d5c4f236be444e77d30d1916174070b9"},
        {127,
         "eab89674feaa34e27aebeeff3c0a4d70070bb872d5e9f186cf1dbbdee517b6e3"
         "5724d629ff025a5b07185e911ada7e3c8acf830aa0e4f71777bd2d44f504f7f0"},
        {128,
         "1dffd5e3adb71d45d2245939665521ae001a317a03720a45732ba1900ca3b835"
         "1fc5c9b4ca513eba6f80bc7b1d1fdad4abd13491cb824d61b08d8c0e1561b3f7"},
        {129,
         "1d9da57fbbdab09afb3506ab2d223d06109d65c1c8ad197f50138f714bc4c3f2"
         "fe5787922639c680acad1c651f955990425954ce2cba0c5cc83f2667d878eb0f"},
    };
    return counting_cases(table);
}

// All four instantiations below run the one test body of this fixture; their prefixes keep the
// cases of different sources apart.
class Sha512KnownAnswer : public testing::TestWithParam<HashCase> {};

TEST_P(Sha512KnownAnswer, EveryWayOfFeeding) {
    // Seeding from the case name keeps a case's random runs independent of which cases ran before
    // it.
    std::mt19937_64 rng(std::hash<std::string>{}(GetParam().name));
    expect_digest_every_way(GetParam().message, GetParam().digest, rng);
}

// Loaders without parameters, so that or_none can be handed the function itself rather than its
// result.
std::vector<HashCase> short_msg() { return read_rsp("SHA512ShortMsg.rsp"); }
std::vector<HashCase> long_msg() { return read_rsp("SHA512LongMsg.rsp"); }

INSTANTIATE_TEST_SUITE_P(ShortMsg, Sha512KnownAnswer, testing::ValuesIn(or_none(short_msg)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(LongMsg, Sha512KnownAnswer, testing::ValuesIn(or_none(long_msg)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Examples, Sha512KnownAnswer, testing::ValuesIn(or_none(read_examples)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Boundary, Sha512KnownAnswer, testing::ValuesIn(boundary_cases()),
                         case_name);

TEST(Sha512, VectorFilesHoldEveryCase) {
    // The loaders are called here without or_none, so an exception from one fails this test. 129
    // is the number of lengths from 0 to 1024 bits in steps of 8.
    EXPECT_EQ(short_msg().size(), 129u);
    EXPECT_EQ(long_msg().size(), 128u);
    EXPECT_EQ(read_examples().size(), 12u);  // 15 cases, 3 of them large
}

TEST(Sha512, EmptyUpdatesChangeNothing) {
    const std::vector<std::uint8_t> message = counting_bytes(300);
    sha512::Hash hasher;
    // The braces make a default span, with a null pointer and length zero. Empty updates come
    // before any data, twice with 100 bytes pending, and at the end, when 300 - 2 * 128 = 44 bytes
    // are pending.
    hasher.update({});
    hasher.update(std::span(message).first(100));
    hasher.update({});
    hasher.update({});
    hasher.update(std::span(message).subspan(100));
    hasher.update({});
    EXPECT_EQ(hasher.finalize(), sha512::hash(message));

    sha512::Hash empty;
    empty.update({});
    EXPECT_EQ(to_hex(empty.finalize()),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(Sha512, StateBlocksCompressesWholeBlocksAndReturnsTheRest) {
    const std::vector<std::uint8_t> message = counting_bytes(3 * sha512::BLOCK_BYTES + 44);
    sha512::State all;
    EXPECT_EQ(all.blocks(message), 44u);
    sha512::State one_by_one;
    // With 428 bytes the loop takes offsets 0, 128 and 256 and stops at 384, leaving out the 44
    // bytes that blocks() returned above. Equal states then show that chaining carries over
    // between calls.
    for (std::size_t at = 0; at + sha512::BLOCK_BYTES <= message.size();
         at += sha512::BLOCK_BYTES) {
        EXPECT_EQ(one_by_one.blocks(std::span(message).subspan(at, sha512::BLOCK_BYTES)), 0u);
    }
    EXPECT_EQ(all.h, one_by_one.h);
    sha512::State untouched;
    EXPECT_EQ(untouched.blocks(std::span(message).first(127)), 127u);
    EXPECT_EQ(untouched.h, sha512::State().h);
    // The comparison with a fresh State would hold for any starting value, so the first and last
    // initial words are pinned as well.
    EXPECT_EQ(untouched.h[0], 0x6a09e667f3bcc908u);
    EXPECT_EQ(untouched.h[7], 0x5be0cd19137e2179u);
}

TEST(Sha512, AllocatesNothing) {
    {  // the counter sees allocations at all
        // Were allocations not counted, the comparison below would hold without proving anything,
        // so this stops the test first.
        const std::size_t probe = allocations();
        probe_allocation();
        ASSERT_GT(allocations(), probe);
    }
    std::mt19937_64 rng(3);
    const std::vector<std::uint8_t> message = random_bytes(1 << 20, rng);
    const Runs runs = random_runs(message.size(), rng, 4096);
    // Message and runs are allocated before this snapshot. The digests are compared only after the
    // count is read, so that comparison cannot disturb it.
    const std::size_t before = allocations();
    sha512::Hash hasher;
    feed_runs(message, runs, [&](std::span<const std::uint8_t> run) { hasher.update(run); });
    const sha512::Digest streamed = hasher.finalize();
    const sha512::Digest one_shot = sha512::hash(message);
    EXPECT_EQ(allocations(), before);
    EXPECT_EQ(streamed, one_shot);
}

// OpenSSL's SHA-512 as an independent oracle.
TEST(Sha512, MatchesOpenSsl) {
    expect_matches_openssl(openssl_sha512, 0x0bad5eed,
                           [](std::span<const std::uint8_t> message, const Runs& runs) {
                               return to_hex(digest_in_runs(message, runs));
                           });
}

}  // namespace
}  // namespace quillgate::test
