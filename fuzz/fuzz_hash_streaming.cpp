// SHA-512 and BLAKE2b fed in pieces cut where the input says, empty pieces included: the
// streamed digest equals the one-shot digest and OpenSSL's (BLAKE2b for every digest length
// against its own one-shot run under each compression this CPU can run, and against OpenSSL for
// the 64-byte length it offers).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/blake2b.hpp"
#include "crypto/sha512.hpp"
#include "quillgate/blake2b.hpp"
#include "fuzz_target.hpp"

using namespace quillgate::fuzz;

namespace {

// The message in the pieces between the cuts, in order.
template <typename Hasher>
void feed(Hasher& hasher, std::span<const std::uint8_t> message,
          const std::vector<std::size_t>& cuts) {
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        hasher.update(message.subspan(from, cut - from));
        from = cut;
    }
    hasher.update(message.subspan(from));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader input({data, size});
    const std::size_t blake2b_length = 1 + input.byte() % quillgate::BLAKE2B_OUTBYTES;
    std::vector<std::size_t> cuts(input.byte() % 16);
    for (auto& cut : cuts) cut = input.u16();
    const std::span<const std::uint8_t> message = input.rest();
    for (auto& cut : cuts) cut %= message.size() + 1;
    std::ranges::sort(cuts);

    // A copy of the message that ends at its allocation, so that a read past it is caught.
    const std::vector<std::uint8_t> owned(message.begin(), message.end());

    quillgate::sha512::Hash sha;
    feed(sha, owned, cuts);
    const auto streamed_sha = sha.finalize();
    require(streamed_sha == quillgate::sha512::hash(owned), "streamed SHA-512 equals one-shot");
    require(streamed_sha == openssl_sha512(owned), "SHA-512 equals OpenSSL's");

    // Streamed with the default compression, the fastest available.
    quillgate::Blake2b streamed(blake2b_length);
    feed(streamed, owned, cuts);
    std::vector<std::uint8_t> streamed_digest(blake2b_length);
    streamed.finalize(streamed_digest);

    namespace blake2b = quillgate::blake2b;
    const blake2b::Compression default_compression = blake2b::compression_in_use();
    for (const blake2b::Compression compression : blake2b::available_compressions()) {
        blake2b::use_compression(compression);
        quillgate::Blake2b one_shot(blake2b_length);
        one_shot.update(owned);
        std::vector<std::uint8_t> one_shot_digest(blake2b_length);
        one_shot.finalize(one_shot_digest);
        require(streamed_digest == one_shot_digest,
                "streamed BLAKE2b equals one-shot under every compression");
    }
    blake2b::use_compression(default_compression);

    if (blake2b_length == quillgate::BLAKE2B_OUTBYTES) {
        const auto expected = openssl_blake2b512(owned);
        require(std::ranges::equal(streamed_digest, expected), "BLAKE2b-512 equals OpenSSL's");
    } else {
        quillgate::Blake2b full(quillgate::BLAKE2B_OUTBYTES);
        feed(full, owned, cuts);
        std::array<std::uint8_t, quillgate::BLAKE2B_OUTBYTES> full_digest{};
        full.finalize(full_digest);
        require(full_digest == openssl_blake2b512(owned), "BLAKE2b-512 equals OpenSSL's");
    }
    return 0;
}
