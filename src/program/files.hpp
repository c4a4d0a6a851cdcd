// Reading what the command line names: the small texts read whole (keys, signatures, secret key
// files) and the payload, which streams through one chunk buffer and is never held whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "program/platform.hpp"

namespace quillgate::program {

// A file named on the command line, or standard input for "-".
class Input {
public:
    static std::expected<Input, platform::SystemError> open(std::string_view path) noexcept;
    platform::Handle handle() const noexcept {
        return standard_ ? platform::standard(platform::Stream::Input) : file_.handle();
    }
    bool is_standard_input() const noexcept { return standard_; }

private:
    platform::File file_;
    bool standard_ = false;
};

// Why a read ended early: the system's error, memory, or more bytes than the caller takes.
struct ReadFailure {
    enum class Kind { System, OutOfMemory, TooLarge } kind;
    platform::SystemError error{};
};

// Everything left in `handle`, at most `most` bytes. The size hint reserves the memory at once,
// so a secret's text is never copied while it grows, when `most` bytes are reserved.
std::expected<void, ReadFailure> read_whole(platform::Handle handle, std::size_t most,
                                            std::string& into);

inline constexpr std::size_t CHUNK_SIZE = 1'048'576;

// The payload's buffer: the first reads go into a page on the stack, so a small payload needs
// nothing more (a larger buffer on the stack would fault in pages of its own, which the
// stack-clash probes touch one by one); after a read that fills it, one 1 MiB chunk is used for
// the rest, allocated as fresh pages that nothing touches before a read fills them.
class ChunkBuffer {
public:
    std::span<std::uint8_t> next() noexcept {
        if (chunk_) return *chunk_;
        return small_;
    }
    // After a read of `count` bytes into next(): false when the chunk could not be allocated.
    bool grow_after(std::size_t count) noexcept;

private:
    using Chunk = std::array<std::uint8_t, CHUNK_SIZE>;
    static constexpr std::align_val_t PAGE{4096};
    // The aligned operator new rather than aligned_alloc, which Windows' C library lacks.
    struct FreeDeleter {
        void operator()(Chunk* chunk) const noexcept { ::operator delete(chunk, PAGE); }
    };
    alignas(64) std::array<std::uint8_t, 4096> small_;
    std::unique_ptr<Chunk, FreeDeleter> chunk_;
};

// Reads `payload` to its end and hands every piece to `consume` (which returns false to stop;
// it keeps its own failure). Short reads are passed on as they come.
// With OnInterrupt::Fail, a read interrupted by a signal ends the stream like any failed read,
// rather than giving a verdict on part of the payload.
template <typename Consume>
std::expected<void, ReadFailure> stream_payload(
    platform::Handle payload, Consume&& consume,
    platform::OnInterrupt interrupt = platform::OnInterrupt::Retry) {
    ChunkBuffer buffer;
    for (;;) {
        const std::span<std::uint8_t> into = buffer.next();
        const auto count = platform::read(payload, into, interrupt);
        if (!count) return std::unexpected(ReadFailure{ReadFailure::Kind::System, count.error()});
        if (*count == 0) return {};
        if (!consume(std::span<const std::uint8_t>(into.first(*count)))) return {};
        if (!buffer.grow_after(*count))
            return std::unexpected(ReadFailure{ReadFailure::Kind::OutOfMemory, {}});
    }
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quillgate::program
