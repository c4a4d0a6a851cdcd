// Ways of cutting a message into the runs that an incremental hasher is fed, and the
// differential test against OpenSSL that both hashes run. Test-only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/json.hpp"
#include "support/oracle.hpp"

namespace quillgate::test {

using Runs = std::vector<std::size_t>;

// The whole message as one run.
inline Runs one_run(std::size_t n) { return {n}; }

// Runs of `size` bytes and a shorter last one (none for an empty message).
inline Runs fixed_runs(std::size_t n, std::size_t size) {
    Runs runs;
    for (std::size_t at = 0; at < n; at += size) runs.push_back(std::min(size, n - at));
    return runs;
}

// Two runs, cut at `at` (either may be empty).
inline Runs split_at(std::size_t n, std::size_t at) { return {at, n - at}; }

// Random runs of 0 to `max_run` bytes, with extra empty runs and runs near the block size mixed
// in, so that every buffer state is reached.
inline Runs random_runs(std::size_t n, std::mt19937_64& rng, std::size_t max_run) {
    // Below the bound; std::size_t may be narrower than the generator's 64-bit numbers.
    const auto below = [&rng](std::size_t bound) {
        return static_cast<std::size_t>(rng() % bound);
    };
    Runs runs;
    std::size_t at = 0;
    while (at < n) {
        std::size_t size = 0;
        switch (rng() % 6) {
            case 0: size = 0; break;
            case 1: size = 1 + below(16); break;
            case 2: size = 127 + below(3); break;              // 127, 128, 129
            case 3: size = 255 + below(3); break;              // 255, 256, 257
            default: size = below(max_run + 1); break;
        }
        size = std::min(size, n - at);
        runs.push_back(size);
        at += size;
        if (rng() % 4 == 0) runs.push_back(0);
    }
    runs.push_back(0);
    return runs;
}

// Feeds `message` to `update` in the given runs, which must add up to its length.
template <typename Update>
void feed_runs(std::span<const std::uint8_t> message, const Runs& runs, Update&& update) {
    std::size_t at = 0;
    for (const std::size_t size : runs) {
        update(message.subspan(at, size));
        at += size;
    }
}

// A message of `n` random bytes.
inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937_64& rng) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Bytes 00 01 02 .. (n-1 mod 256), the pattern of the BLAKE2b known-answer file.
inline std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

// One known answer: a message and its digest in lowercase hex, named after its place in the
// vector file (the name becomes the parameterised test's name).
struct HashCase {
    std::string name;
    std::vector<std::uint8_t> message;
    std::string digest;
};

inline void PrintTo(const HashCase& c, std::ostream* os) {
    *os << c.name << " (" << c.message.size() << " bytes)";
}

// Known answers for the messages 00 01 02 .. of the given lengths, named "Length<n>".
inline std::vector<HashCase> counting_cases(
    std::span<const std::pair<std::size_t, const char*>> table) {
    std::vector<HashCase> cases;
    for (const auto& [n, digest] : table) {
        cases.push_back({"Length" + std::to_string(n), counting_bytes(n), digest});
    }
    return cases;
}

// Message lengths for the rounds of a differential test: in turn below 600 bytes, 64 KiB, 1 MiB
// and 4 MiB, so that short messages and every buffer state of long ones come up.
inline std::size_t differential_length(int round, std::mt19937_64& rng) {
    const auto below = [&rng](std::size_t bound) {
        return static_cast<std::size_t>(rng() % bound);
    };
    switch (round % 4) {
        case 0: return below(600);
        case 1: return below(64 << 10);
        case 2: return below(1 << 20);
        default: return below(4 << 20);
    }
}

// An OpenSSL digest (`openssl_sha512`, `openssl_blake2b512`) as an independent oracle on 40
// random messages of up to 4 MiB, fed to ours in random runs (empty ones included, up to 1 MiB)
// and to OpenSSL in one piece. `ours_hex(message, runs)` returns our digest in lowercase hex.
template <typename OursHex>
void expect_matches_openssl(
    std::array<std::uint8_t, 64> (*theirs_of)(std::span<const std::uint8_t>), std::uint64_t seed,
    OursHex&& ours_hex) {
    std::mt19937_64 rng(seed);
    for (int round = 0; round < 40; ++round) {
        const std::size_t n = differential_length(round, rng);
        SCOPED_TRACE("round " + std::to_string(round) + ", length " + std::to_string(n));
        const std::vector<std::uint8_t> message = random_bytes(n, rng);
        const std::size_t max_run = std::size_t{1} << (rng() % 21);  // 1 byte to 1 MiB
        const std::string ours = ours_hex(message, random_runs(n, rng, max_run));
        const std::array<std::uint8_t, 64> theirs = theirs_of(message);
        EXPECT_EQ(ours, to_hex(theirs.data(), theirs.size()));
    }
}

// Parameter lists are built while the tests are registered, so a file that cannot be read
// yields no cases here; VectorFilesHoldEveryCase then fails with the reason.
template <typename Load>
inline std::vector<HashCase> or_none(Load load) {
    try {
        return load();
    } catch (const std::exception&) {
        return {};
    }
}

inline std::string case_name(const testing::TestParamInfo<HashCase>& info) {
    return info.param.name;
}

}  // namespace quillgate::test
