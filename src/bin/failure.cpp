#include "bin/failure.hpp"

#include <cstdint>
#include <new>
#include <span>

#include "program/platform.hpp"

namespace quillgate::tool {

namespace {

template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};

// Builds a report line, then writes it. If the line cannot even be built (no memory left), the
// report is lost; the exit status still tells the caller that the run did not verify.
template <typename Build>
void write_report(Build build) noexcept {
    try {
        const std::string line = build();
        (void)write_all(program::platform::standard(program::platform::Stream::Error), line);
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

std::string debug_form(const Failure& failure) {
    return std::visit(Overloaded{
                          [](const TextFailure& text) { return debug_quoted(text.message); },
                          [](const IoError& io) { return io.debug(); },
                          [](const Error& error) { return std::string(error.name()); },
                      },
                      failure);
}

std::expected<void, IoError> write_all(program::platform::Handle handle,
                                       std::string_view bytes) noexcept {
    namespace platform = program::platform;
    while (!bytes.empty()) {
        const auto written = platform::write_some(
            handle, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!written) {
            // A descriptor opened for reading only: the output is lost, and that is no failure.
            if (platform::is_bad_handle(written.error())) return {};
            return std::unexpected(IoError::from_os(written.error().code));
        }
        if (*written == 0) {
            return std::unexpected(
                IoError::with_message(IoErrorKind::WriteZero, "failed to write whole buffer"));
        }
        bytes.remove_prefix(*written);
    }
    return {};
}

void report_failure(const Failure& failure) noexcept {
    write_report([&] { return "Error: " + debug_form(failure) + "\n"; });
}

void report_stdout_failure(const IoError& error) noexcept {
    write_report([&] { return "failed printing to stdout: " + error.display() + "\n"; });
}

}  // namespace quillgate::tool
