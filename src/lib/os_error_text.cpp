#include "lib/os_error_text.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "lib/utf8.hpp"

namespace quillgate {

namespace {

// Picks the message from whichever strerror_r the C library declares: glibc's GNU variant
// (chosen under _GNU_SOURCE, which g++ always defines) returns the text, which need not be in
// the buffer; the XSI variant returns 0 and fills the buffer.
[[maybe_unused]] const char* strerror_text(const char* gnu_result, const char*) noexcept {
    return gnu_result;
}
[[maybe_unused]] const char* strerror_text(int xsi_result, const char* buffer) noexcept {
    return xsi_result == 0 ? buffer : nullptr;
}

}  // namespace

std::string os_error_text(int code) {
    std::array<char, 128> buffer{};
    const char* text = strerror_text(strerror_r(code, buffer.data(), buffer.size()), buffer.data());
    return utf8::replace_invalid(text != nullptr ? std::string_view(text) : std::string_view());
}

}  // namespace quillgate
