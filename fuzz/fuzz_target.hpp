// What the fuzz targets share: a reader that takes a fuzz input apart, the way a broken property
// stops the run, and the oracles of the test support to compare against.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/oracle.hpp"

namespace quillgate::fuzz {

using namespace quillgate::test;

// Names the broken property and aborts: libFuzzer keeps the input as a crash, and a corpus
// replay fails.
[[noreturn]] void fail(const char* property,
                       std::source_location where = std::source_location::current());

inline void require(bool holds, const char* property,
                    std::source_location where = std::source_location::current()) {
    if (!holds) fail(property, where);
}

// Takes a fuzz input apart from the front. Past the end every read yields zeros or nothing, so
// that every input, the empty one included, is a complete one.
class InputReader {
public:
    explicit InputReader(std::span<const std::uint8_t> input) noexcept : rest_(input) {}

    std::uint8_t byte() noexcept {
        if (rest_.empty()) return 0;
        const std::uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        return b;
    }
    std::uint16_t u16() noexcept {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    std::uint64_t u64() noexcept {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{byte()} << (8 * i);
        return v;
    }
    template <std::size_t N>
    std::array<std::uint8_t, N> array() noexcept {
        std::array<std::uint8_t, N> out{};
        const std::span<const std::uint8_t> taken = bytes(N);
        std::copy(taken.begin(), taken.end(), out.begin());
        return out;
    }
    // Up to `n` bytes: fewer when the input ends first.
    std::span<const std::uint8_t> bytes(std::size_t n) noexcept {
        const std::span<const std::uint8_t> out = rest_.first(std::min(n, rest_.size()));
        rest_ = rest_.subspan(out.size());
        return out;
    }
    std::span<const std::uint8_t> rest() noexcept { return bytes(rest_.size()); }
    bool empty() const noexcept { return rest_.empty(); }

private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace quillgate::fuzz
