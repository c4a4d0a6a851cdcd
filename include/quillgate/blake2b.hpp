// Blake2b: BLAKE2b (RFC 7693), unkeyed, incremental. Allocation-free; the state is a fixed-size
// value. StreamVerifier holds one; it is also usable on its own:
//
//     quillgate::Blake2b hasher(quillgate::BLAKE2B_OUTBYTES);  // BLAKE2b-512
//     hasher.update(bytes);  // any number of times
//     std::array<std::uint8_t, quillgate::BLAKE2B_OUTBYTES> digest;
//     hasher.finalize(digest);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillgate {

inline constexpr std::size_t BLAKE2B_OUTBYTES = 64;
inline constexpr std::size_t BLAKE2B_BLOCKBYTES = 128;

class Blake2b {
public:
    // outlen must be 1..BLAKE2B_OUTBYTES; anything else stops the program (assertion).
    explicit Blake2b(std::size_t outlen) noexcept;
    void update(std::span<const std::uint8_t> in) noexcept;
    // out.size() must equal digest_length(); call once.
    void finalize(std::span<std::uint8_t> out) noexcept;
    std::size_t digest_length() const noexcept { return digest_length_; }

private:
    void compress() noexcept;
    void compress_first_block() noexcept;
    // t += n, carrying from the low word into the high word.
    void add_to_counter(std::uint64_t n) noexcept;

    std::array<std::uint64_t, 8> h_{};
    std::array<std::uint64_t, 2> t_{};
    std::array<std::uint64_t, 2> f_{};
    std::array<std::uint8_t, 2 * BLAKE2B_BLOCKBYTES> buffer_{};
    std::size_t buflen_ = 0;
    std::size_t digest_length_ = 0;
};

}  // namespace quillgate
