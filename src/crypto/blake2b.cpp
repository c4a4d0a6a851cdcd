// BLAKE2b (RFC 7693), unkeyed. The last block of the message is always kept back in the
// 256-byte buffer, since only finalize knows which block is the final one.
#include "quillgate/blake2b.hpp"

#include <cstring>

#include "crypto/blake2b_compress.hpp"
#include "crypto/bytes.hpp"

namespace quillgate {

Blake2b::Blake2b(std::size_t outlen) noexcept : h_(blake2b::IV), digest_length_(outlen) {
    if (!(outlen > 0 && outlen <= BLAKE2B_OUTBYTES)) {
        blake2b::contract_broken("outlen > 0 && outlen <= BLAKE2B_OUTBYTES");
    }
    // Parameter block word 0: digest length, key length 0, fanout 1, depth 1.
    h_[0] ^= 0x01010000 ^ static_cast<std::uint64_t>(outlen);
}

void Blake2b::add_to_counter(std::uint64_t n) noexcept {
    t_[0] += n;
    if (t_[0] < n) ++t_[1];  // the low word wrapped: carry into the high word
}

void Blake2b::update(std::span<const std::uint8_t> in) noexcept {
    if (in.empty()) return;
    // A run of CHOICE_BYTES, or a message with that many bytes compressed, settles the
    // compression before the next block; the timing runs on scratch states, never on this
    // hasher's.
    if (!blake2b::settled.load(std::memory_order_relaxed) &&
        (in.size() >= blake2b::CHOICE_BYTES || t_[0] >= blake2b::CHOICE_BYTES || t_[1] != 0))
        [[unlikely]] {
        blake2b::settle_compression(std::span(buffer_).first<BLAKE2B_BLOCKBYTES>());
    }
    // A block is compressed only when at least one more byte follows it. The first pass fills
    // the buffer up to 256 bytes and compresses its first block, holding the second; when more
    // than a block of the input remains, the held block is compressed and then every input
    // block that more bytes follow, straight from the input: a large update copies nothing but
    // its head and its tail (copying each block in cost the wasm module 8% of its throughput).
    const std::size_t fill = buffer_.size() - buflen_;
    if (in.size() > fill) {
        std::memcpy(buffer_.data() + buflen_, in.data(), fill);
        in = in.subspan(fill);
        compress_first_block();
        if (in.size() > BLAKE2B_BLOCKBYTES) {
            add_to_counter(BLAKE2B_BLOCKBYTES);
            compress();
            // Every whole block of the input that more bytes follow, in one run.
            const std::size_t run = (in.size() - 1) / BLAKE2B_BLOCKBYTES * BLAKE2B_BLOCKBYTES;
            add_to_counter(BLAKE2B_BLOCKBYTES);
            blake2b::active_function.load(std::memory_order_relaxed)(h_, t_, f_, in.first(run));
            add_to_counter(run - BLAKE2B_BLOCKBYTES);
            in = in.subspan(run);
            buflen_ = 0;
        }
    }
    std::memcpy(buffer_.data() + buflen_, in.data(), in.size());
    buflen_ += in.size();
}

// With 256 bytes in the buffer: counts and compresses the first block and moves the second
// block to the front, so that 128 bytes are held.
void Blake2b::compress_first_block() noexcept {
    add_to_counter(BLAKE2B_BLOCKBYTES);
    compress();
    std::memcpy(buffer_.data(), buffer_.data() + BLAKE2B_BLOCKBYTES, BLAKE2B_BLOCKBYTES);
    buflen_ = BLAKE2B_BLOCKBYTES;
}

void Blake2b::finalize(std::span<std::uint8_t> out) noexcept {
    if (!(out.size() == digest_length_)) blake2b::contract_broken("out.size() == digest_length");
    if (buflen_ > BLAKE2B_BLOCKBYTES) {
        add_to_counter(BLAKE2B_BLOCKBYTES);
        compress();
        buflen_ -= BLAKE2B_BLOCKBYTES;
        std::memcpy(buffer_.data(), buffer_.data() + BLAKE2B_BLOCKBYTES, buflen_);
    }
    add_to_counter(buflen_);
    f_[0] = ~std::uint64_t{0};
    std::memset(buffer_.data() + buflen_, 0, buffer_.size() - buflen_);
    compress();

    std::array<std::uint8_t, BLAKE2B_OUTBYTES> digest;
    for (std::size_t i = 0; i < 8; ++i) {
        bytes::store_le64(std::span(digest).subspan(8 * i).first<8>(), h_[i]);
    }
    std::memcpy(out.data(), digest.data(), out.size());
}

// The compression function F (RFC 7693, section 3.2) on the first block of the buffer, in the
// form the process uses now.
void Blake2b::compress() noexcept {
    blake2b::active_function.load(std::memory_order_relaxed)(
        h_, t_, f_, std::span(buffer_).first<BLAKE2B_BLOCKBYTES>());
}

}  // namespace quillgate
