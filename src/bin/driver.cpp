#include "bin/driver.hpp"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "bin/decoded_text.hpp"
#include "lib/utf8.hpp"
#include "program/files.hpp"
#include "program/platform.hpp"
#include "program/text.hpp"
#include "quillgate/public_key.hpp"
#include "quillgate/signature.hpp"
#include "quillgate/stream_verifier.hpp"

// The run's steps, in this order; the first that fails ends the run, and its failure is returned
// unchanged:
//   1. Every argument must be UTF-8 text, whatever its position.
//   2. There must be exactly three arguments after the program's name, else the usage failure.
//   3. Read the signature file whole; its content must be UTF-8.
//   4. Decode the signature file's text (Base64 around white space, then UTF-8).
//   5. Decode the key argument's text the same way.
//   6. Open the payload read-only.
//   7. Decode the public key text, then the signature text.
//   8. Start the verification: the key ids must match, the signature must not be legacy.
//   9. Read the payload to its end, passing every chunk to the verifier.
//  10. The verdict: both signatures must verify.
//  11. Close the payload and release everything the run allocated.
//  12. Write the success line, with the payload's name, on standard output.
namespace quillgate::tool {

namespace {

constexpr std::string_view USAGE =
    "usage: quillgate <payload> <signature-file> <encoded-public-key>";

namespace platform = program::platform;

struct Arguments {
    const char* payload_path;
    const char* signature_path;
    std::string_view encoded_key;
};

// A payload may be 2 GiB or larger: a 32-bit build without 64-bit file offsets would fail to
// open it (EOVERFLOW), so the build defines _FILE_OFFSET_BITS=64 for every target.
static_assert(sizeof(off_t) == 8, "build with -D_FILE_OFFSET_BITS=64");

IoError os_error(platform::SystemError error) noexcept { return IoError::from_os(error.code); }

// A read-only open; an open interrupted by a signal is repeated.
std::expected<platform::File, IoError> open_read_only(const char* path) noexcept {
    auto file = platform::open_for_reading(path);
    if (!file) return std::unexpected(os_error(file.error()));
    return std::move(*file);
}

std::expected<std::size_t, IoError> read_retrying(platform::Handle handle,
                                                  std::span<char> into) noexcept {
    const auto count = platform::read(
        handle, std::span(reinterpret_cast<std::uint8_t*>(into.data()), into.size()));
    if (!count) return std::unexpected(os_error(count.error()));
    return *count;
}

// The file's size as the system reports it, or 0. Only a hint for reserving memory: a file may
// be of a kind without a size, or change while it is read.
std::size_t size_to_reserve(platform::Handle handle) noexcept {
    const std::uint64_t hint = platform::size_hint(handle).value_or(0);
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(hint, std::numeric_limits<std::size_t>::max()));
}

// Reads until a read returns 0 bytes, straight into the string's spare room. When the room is
// used up, as it is at the end of a file whose size hint was exact, a small probe read tells the
// end of the file from more data before the string grows.
std::expected<std::string, IoError> read_to_end(platform::Handle fd) {
    const auto out_of_memory = std::unexpected(IoError::from_kind(IoErrorKind::OutOfMemory));
    std::string content;
    try {
        content.reserve(size_to_reserve(fd));
        std::size_t length = 0;
        for (;;) {
            if (length == content.capacity()) {
                std::array<char, 32> probe;
                const auto count = read_retrying(fd, probe);
                if (!count) return std::unexpected(count.error());
                if (*count == 0) break;
                content.append(probe.data(), *count);
                length += *count;
                continue;
            }
            content.resize(content.capacity());  // within the capacity: no allocation
            const auto count = read_retrying(fd, std::span(content).subspan(length));
            if (!count) return std::unexpected(count.error());
            if (*count == 0) break;
            length += *count;
        }
        content.resize(length);
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    } catch (const std::length_error&) {  // a size hint beyond what a string can hold
        return out_of_memory;
    }
    return content;
}

// The whole file, which is closed again when this returns.
std::expected<std::string, IoError> read_file(const char* path) {
    const auto file = open_read_only(path);
    if (!file) return std::unexpected(file.error());
    return read_to_end(file->handle());
}

// Step 3. The content is checked only once the file is closed, and a read failure is reported
// whatever the bytes read before it were.
std::expected<std::string, IoError> read_text_file(const char* path) {
    auto content = read_file(path);
    if (content && !utf8::is_utf8(*content)) {
        return std::unexpected(
            IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    }
    return content;
}

// Steps 1 and 2. Every argument is converted to text before the count is looked at, so an
// argument that is not UTF-8 fails the run whatever its position.
std::expected<Arguments, Failure> take_arguments(std::span<const char* const> args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!utf8::is_utf8(args[i])) {
            return std::unexpected(
                TextFailure{"argument " + std::to_string(i) + " is not valid UTF-8"});
        }
    }
    if (args.size() != 4) return std::unexpected(TextFailure{std::string(USAGE)});
    return Arguments{args[1], args[2], args[3]};
}

// Step 9. A read interrupted by a signal is not repeated: like any failed read, it ends the run
// rather than giving a verdict on part of the payload.
std::expected<void, IoError> stream_payload(platform::Handle payload, StreamVerifier& verifier) {
    const auto streamed = program::stream_payload(
        payload,
        [&verifier](std::span<const std::uint8_t> bytes) {
            verifier.update(bytes);
            return true;
        },
        platform::OnInterrupt::Fail);
    if (streamed) return {};
    if (streamed.error().kind == program::ReadFailure::Kind::OutOfMemory)
        return std::unexpected(IoError::from_kind(IoErrorKind::OutOfMemory));
    return std::unexpected(os_error(streamed.error().error));
}

// The run reports the library's running out of memory as the I/O error it reports for its own
// allocations, Kind(OutOfMemory).
Failure container_failure(const Error& error) {
    if (error.kind() == ErrorKind::OutOfMemory) return IoError::from_kind(IoErrorKind::OutOfMemory);
    return error;
}

// Steps 3 to 11. Everything they open or allocate belongs to this call, so the payload is closed
// and all memory released (step 11) before the caller writes any line.
std::expected<void, Failure> verify(const Arguments& arguments) {
    const auto signature_file_text = read_text_file(arguments.signature_path);  // step 3
    if (!signature_file_text) return std::unexpected(signature_file_text.error());
    const auto signature_text = decoded_text(*signature_file_text, "updater signature");  // step 4
    if (!signature_text) return std::unexpected(signature_text.error());
    const auto key_text =  // step 5
        decoded_text(arguments.encoded_key, "embedded updater public key");
    if (!key_text) return std::unexpected(key_text.error());

    // Step 6, before the key and the signature are parsed: a missing payload is reported even
    // when the key is malformed too.
    const auto payload = open_read_only(arguments.payload_path);
    if (!payload) return std::unexpected(payload.error());

    const auto key = PublicKey::decode(*key_text);  // step 7
    if (!key) return std::unexpected(container_failure(key.error()));
    const auto signature = Signature::decode(*signature_text);
    if (!signature) return std::unexpected(container_failure(signature.error()));
    auto verifier = key->verify_stream(*signature);  // step 8
    if (!verifier) return std::unexpected(container_failure(verifier.error()));

    if (auto streamed = stream_payload(payload->handle(), *verifier); !streamed) {
        return std::unexpected(streamed.error());
    }
    if (auto verdict = verifier->finalize(); !verdict) {  // step 10
        return std::unexpected(container_failure(verdict.error()));
    }
    return {};
}

}  // namespace

std::expected<void, RunError> run(std::span<const char* const> args) {
    try {
        const auto arguments = take_arguments(args);
        if (!arguments) return std::unexpected(arguments.error());
        if (auto verdict = verify(*arguments); !verdict) return std::unexpected(verdict.error());

        // Step 12: the name as given on the command line, written unchanged.
        std::string line = "[quillgate] verified ";
        line += program::payload_name(arguments->payload_path);
        line += " against the embedded updater key\n";
        if (auto written =
                write_all(program::platform::standard(program::platform::Stream::Output), line);
            !written) {
            return std::unexpected(SuccessLineFailure{written.error()});
        }
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(Failure(IoError::from_kind(IoErrorKind::OutOfMemory)));
    }
}

}  // namespace quillgate::tool
