// Throughput of BLAKE2b-512 and SHA-512 over 1 MiB buffers (the payload chunk size), next to
// OpenSSL's EVP digests measured in the same binary. Compare medians of repetitions run
// interleaved:
//   bench_hashes --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//                --benchmark_report_aggregates_only=true
// On a shared, busy machine the load drifts between repetitions; the *_Paired benchmarks time
// ours and OpenSSL's back to back on every iteration (alternating which goes first) and report
// the median of the per-pair speed ratios as `ours_over_openssl`.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/blake2b_seam.hpp"
#include "crypto/sha512.hpp"
#include "paired.hpp"
#include "quillgate/blake2b.hpp"

namespace {

constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;

const std::vector<std::uint8_t>& chunk() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out(CHUNK_BYTES);
        std::mt19937_64 rng(1);
        for (auto& b : out) b = static_cast<std::uint8_t>(rng());
        return out;
    }();
    return bytes;
}

void set_throughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(CHUNK_BYTES));
}

// Hashing 1 MiB in one run, which settles the compression on the fastest this CPU runs at the
// first iteration; the BM_Blake2b512_Compression/<name> runs time each available one.
void BM_Blake2b512_Quillgate(benchmark::State& state) {
    const auto& in = chunk();
    std::array<std::uint8_t, quillgate::BLAKE2B_OUTBYTES> out;
    for (auto _ : state) {
        quillgate::Blake2b hasher(quillgate::BLAKE2B_OUTBYTES);
        hasher.update(in);
        hasher.finalize(out);
        benchmark::DoNotOptimize(out);
    }
    set_throughput(state);
}

void BM_Sha512_Quillgate(benchmark::State& state) {
    const auto& in = chunk();
    for (auto _ : state) {
        quillgate::sha512::Digest out = quillgate::sha512::hash(in);
        benchmark::DoNotOptimize(out);
    }
    set_throughput(state);
}

// An EVP digest fetched once, so that the loop measures hashing and not the provider look-up.
void evp_digest(benchmark::State& state, const char* name) {
    const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name, nullptr),
                                                             &EVP_MD_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                      &EVP_MD_CTX_free);
    if (!md || !ctx) {
        state.SkipWithError("OpenSSL digest unavailable");
        return;
    }
    const auto& in = chunk();
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> out;
    for (auto _ : state) {
        unsigned int len = 0;
        if (EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 ||
            EVP_DigestUpdate(ctx.get(), in.data(), in.size()) != 1 ||
            EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) {
            state.SkipWithError("OpenSSL digest failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    set_throughput(state);
}

void BM_Blake2b512_OpenSsl(benchmark::State& state) { evp_digest(state, "BLAKE2B-512"); }
void BM_Sha512_OpenSsl(benchmark::State& state) { evp_digest(state, "SHA512"); }

// Ours and OpenSSL's hashing of the chunk, paired; reports the median speed ratio.
template <typename Ours, typename Theirs>
void paired(benchmark::State& state, Ours&& ours, Theirs&& theirs) {
    state.counters["ours_over_openssl"] = quillgate::bench::paired_median(
        state, ours, theirs, [](double ours_s, double theirs_s) { return theirs_s / ours_s; });
    state.SetBytesProcessed(2 * static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(CHUNK_BYTES));
}

// OpenSSL's side of a paired measurement: an EVP digest fetched once.
class EvpHasher {
public:
    explicit EvpHasher(const char* name)
        : md_(EVP_MD_fetch(nullptr, name, nullptr), &EVP_MD_free),
          ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {}
    bool ok() const { return md_ && ctx_; }
    void operator()() {
        unsigned int len = 0;
        EVP_DigestInit_ex(ctx_.get(), md_.get(), nullptr);
        EVP_DigestUpdate(ctx_.get(), chunk().data(), chunk().size());
        EVP_DigestFinal_ex(ctx_.get(), out_.data(), &len);
        benchmark::DoNotOptimize(out_);
    }

private:
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md_;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> out_{};
};

void BM_Blake2b512_Paired(benchmark::State& state) {
    EvpHasher theirs("BLAKE2B-512");
    if (!theirs.ok()) return state.SkipWithError("OpenSSL digest unavailable");
    std::array<std::uint8_t, quillgate::BLAKE2B_OUTBYTES> out;
    paired(
        state,
        [&] {
            quillgate::Blake2b hasher(quillgate::BLAKE2B_OUTBYTES);
            hasher.update(chunk());
            hasher.finalize(out);
            benchmark::DoNotOptimize(out);
        },
        theirs);
}

void BM_Sha512_Paired(benchmark::State& state) {
    EvpHasher theirs("SHA512");
    if (!theirs.ok()) return state.SkipWithError("OpenSSL digest unavailable");
    paired(
        state,
        [&] {
            quillgate::sha512::Digest out = quillgate::sha512::hash(chunk());
            benchmark::DoNotOptimize(out);
        },
        theirs);
}

// One run per compression this CPU can run, pinned; the process is unsettled afterwards.
void register_compressions() {
    namespace blake2b = quillgate::blake2b;
    for (const blake2b::Compression compression : blake2b::available_compressions()) {
        const std::string name =
            "BM_Blake2b512_Compression/" + std::string(blake2b::name(compression));
        benchmark::RegisterBenchmark(name.c_str(), [compression](benchmark::State& state) {
            blake2b::use_compression(compression);
            BM_Blake2b512_Quillgate(state);
            blake2b::unsettle();
        });
    }
}

// The cost of settling the compression (timing every available one), paired with hashing the
// 1 MiB chunk whose arrival pays for it: `settle_over_chunk` is the median ratio of the two
// times.
void BM_Blake2b512_SettleCost(benchmark::State& state) {
    namespace blake2b = quillgate::blake2b;
    std::array<std::uint8_t, quillgate::BLAKE2B_OUTBYTES> out;
    blake2b::use_compression(blake2b::settle_by_measurement());
    state.counters["settle_over_chunk"] = quillgate::bench::paired_median(
        state, [] { benchmark::DoNotOptimize(blake2b::settle_by_measurement()); },
        [&] {
            quillgate::Blake2b hasher(quillgate::BLAKE2B_OUTBYTES);
            hasher.update(chunk());
            hasher.finalize(out);
            benchmark::DoNotOptimize(out);
        },
        [](double settle_s, double chunk_s) { return settle_s / chunk_s; });
    blake2b::unsettle();
}

BENCHMARK(BM_Blake2b512_Quillgate);
BENCHMARK(BM_Blake2b512_OpenSsl);
BENCHMARK(BM_Sha512_Quillgate);
BENCHMARK(BM_Sha512_OpenSsl);
BENCHMARK(BM_Blake2b512_Paired);
BENCHMARK(BM_Sha512_Paired);
BENCHMARK(BM_Blake2b512_SettleCost);

}  // namespace

int main(int argc, char** argv) {
    register_compressions();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
