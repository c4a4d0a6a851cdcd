/*
 * Opens the inputs, reads small texts whole under a size limit, and enlarges the buffer through
 * which a payload streams. For a stream, the caller repeats next(), a read, its own use of the
 * bytes, then grow_after().
 */
#include "program/files.hpp"

#include <algorithm>
#include <new>

namespace quillgate::program {

std::expected<Input, platform::SystemError> Input::open(std::string_view path) noexcept {
    Input input;
    if (path == "-") {
        input.standard_ = true;
        return input;
    }
    auto file = platform::open_for_reading(path);
    if (!file) return std::unexpected(file.error());
    input.file_ = std::move(*file);
    return input;
}

std::expected<void, ReadFailure> read_whole(platform::Handle handle, std::size_t most,
                                            std::string& into) {
    try {
        const auto hint = platform::size_hint(handle);
        // One byte more than the most taken, to tell "too large" from "just fits".
        std::size_t room = hint && *hint < most ? static_cast<std::size_t>(*hint) + 1 : most + 1;
        // A hint of 40 reserves at least 41 bytes, so the read that finds the end needs no growth.
        if (into.capacity() < room) into.reserve(room);
        into.clear();
        for (;;) {
            if (into.size() == into.capacity()) {
                if (into.size() > most)
                    return std::unexpected(ReadFailure{ReadFailure::Kind::TooLarge});
                // The size is at most `most` here, so the cap of most + 1 still leaves room for
                // progress.
                into.reserve(std::min(most + 1, into.capacity() * 2));
            }
            const std::size_t before = into.size();
            // The read writes straight into the string, so its size must first cover the free
            // capacity.
            into.resize(into.capacity());
            const auto count = platform::read(
                handle, std::span(reinterpret_cast<std::uint8_t*>(into.data()) + before,
                                  into.size() - before));
            // Cuts back to the bytes received, before the error check, so a failed read leaves no
            // filler behind.
            into.resize(before + (count ? *count : 0));
            if (!count)
                return std::unexpected(ReadFailure{ReadFailure::Kind::System, count.error()});
            // Only a read of zero bytes is the end; a short one just leads to another.
            if (*count == 0) break;
            if (into.size() > most)
                return std::unexpected(ReadFailure{ReadFailure::Kind::TooLarge});
        }
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(ReadFailure{ReadFailure::Kind::OutOfMemory});
    }
}

// A first read of 700 bytes keeps the small buffer; one of 4096 fills it and brings in the chunk,
// which next() returns from then on.
bool ChunkBuffer::grow_after(std::size_t count) noexcept {
    // Page-aligned: on some CPUs (AMD EPYC among them) the kernel copies a read into a
    // destination off a 64-byte boundary several times slower.
    if (!chunk_ && count == small_.size()) {
        chunk_.reset(static_cast<Chunk*>(::operator new(sizeof(Chunk), PAGE, std::nothrow)));
        return chunk_ != nullptr;
    }
    return true;
}

}  // namespace quillgate::program
