// SHA-512 and BLAKE2b fed in pieces cut where the input says, empty pieces included: the
// streamed digest equals the one-shot digest and OpenSSL's. BLAKE2b streams under each
// compression this CPU can run and once switching compressions at every cut; digests shorter
// than OpenSSL's 64 bytes are checked against the one-shot digest.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/blake2b_seam.hpp"
#include "crypto/sha512.hpp"
#include "fuzz_target.hpp"
#include "quillgate/blake2b.hpp"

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

    // The reference: OpenSSL's BLAKE2b-512, or for shorter digests the one-shot digest under the
    // portable compression, itself checked at full length against OpenSSL.
    namespace blake2b = quillgate::blake2b;
    blake2b::use_compression(blake2b::Compression::portable);
    std::vector<std::uint8_t> expected(blake2b_length);
    if (blake2b_length == quillgate::BLAKE2B_OUTBYTES) {
        const auto openssl = openssl_blake2b512(owned);
        expected.assign(openssl.begin(), openssl.end());
    } else {
        quillgate::Blake2b one_shot(blake2b_length);
        one_shot.update(owned);
        one_shot.finalize(expected);
        quillgate::Blake2b full(quillgate::BLAKE2B_OUTBYTES);
        full.update(owned);
        std::array<std::uint8_t, quillgate::BLAKE2B_OUTBYTES> full_digest{};
        full.finalize(full_digest);
        require(full_digest == openssl_blake2b512(owned), "BLAKE2b-512 equals OpenSSL's");
    }

    // Streamed under each compression this CPU can run, then with the compression changing at
    // every cut, as when the choice settles in the middle of a message.
    const std::span<const blake2b::Compression> available = blake2b::available_compressions();
    for (const blake2b::Compression compression : available) {
        blake2b::use_compression(compression);
        quillgate::Blake2b streamed(blake2b_length);
        feed(streamed, owned, cuts);
        std::vector<std::uint8_t> digest(blake2b_length);
        streamed.finalize(digest);
        require(digest == expected, "streamed BLAKE2b is right under every compression");
    }
    quillgate::Blake2b switching(blake2b_length);
    std::size_t from = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        blake2b::use_compression(available[k % available.size()]);
        const std::size_t to = k < cuts.size() ? cuts[k] : owned.size();
        switching.update(std::span(owned).subspan(from, to - from));
        from = to;
    }
    std::vector<std::uint8_t> switched_digest(blake2b_length);
    switching.finalize(switched_digest);
    require(switched_digest == expected, "BLAKE2b is right when the compression changes");
    blake2b::unsettle();
    return 0;
}
