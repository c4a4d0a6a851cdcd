// One Ed25519 verification of a 64-byte message (the size of the payload digest the tool
// verifies): quillgate next to OpenSSL's EVP_DigestVerify and libsodium's
// crypto_sign_verify_detached, all on the same key, message and signature. On a shared, busy
// machine the load drifts between repetitions; BM_verify_Paired times quillgate's and
// libsodium's verification back to back on every iteration (alternating which goes first) and
// reports the median of the per-pair time ratios as `quillgate_over_libsodium`.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "crypto/ed25519.hpp"
#include "paired.hpp"

namespace {

struct Fixture {
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> signature{};
    std::array<std::uint8_t, 64> message{};

    Fixture() {
        if (sodium_init() < 0) std::abort();
        std::array<std::uint8_t, 32> seed{};
        for (std::size_t i = 0; i < seed.size(); ++i) {
            seed[i] = static_cast<std::uint8_t>(3 * i + 1);
        }
        for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
        std::array<std::uint8_t, 64> secret_key{};
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                             secret_key.data());
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_quillgate_verify(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        const bool ok = quillgate::ed25519::verify(f.message, f.public_key, f.signature);
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("quillgate refused the signature");
    }
}

// The key object is made once; each verification initialises a fresh context, as a caller
// with a raw key and one message does.
void BM_openssl_verify(benchmark::State& state) {
    const Fixture& f = fixture();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey{
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, f.public_key.data(),
                                    f.public_key.size()),
        EVP_PKEY_free};
    for (auto _ : state) {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free};
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get());
        const int ok = EVP_DigestVerify(ctx.get(), f.signature.data(), f.signature.size(),
                                        f.message.data(), f.message.size());
        benchmark::DoNotOptimize(ok);
        if (ok != 1) state.SkipWithError("OpenSSL refused the signature");
    }
}

void BM_libsodium_verify(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        const int ok = crypto_sign_verify_detached(f.signature.data(), f.message.data(),
                                                   f.message.size(), f.public_key.data());
        benchmark::DoNotOptimize(ok);
        if (ok != 0) state.SkipWithError("libsodium refused the signature");
    }
}

void BM_verify_Paired(benchmark::State& state) {
    const Fixture& f = fixture();
    state.counters["quillgate_over_libsodium"] = quillgate::bench::paired_median(
        state,
        [&] {
            if (!quillgate::ed25519::verify(f.message, f.public_key, f.signature)) {
                state.SkipWithError("quillgate refused the signature");
            }
        },
        [&] {
            if (crypto_sign_verify_detached(f.signature.data(), f.message.data(), f.message.size(),
                                            f.public_key.data()) != 0) {
                state.SkipWithError("libsodium refused the signature");
            }
        },
        [](double ours_s, double theirs_s) { return ours_s / theirs_s; });
}

BENCHMARK(BM_quillgate_verify);
BENCHMARK(BM_openssl_verify);
BENCHMARK(BM_libsodium_verify);
BENCHMARK(BM_verify_Paired);

}  // namespace

BENCHMARK_MAIN();
