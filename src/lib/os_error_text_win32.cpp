#include <array>
#include <cstring>
#include <string_view>

#include "lib/os_error_text.hpp"
#include "lib/utf8.hpp"

namespace quillgate {

// Windows' C library has strerror_s, which fills the buffer; its texts are in English whatever
// the system's language, as the programs never set a locale.
std::string os_error_text(int code) {
    std::array<char, 128> buffer{};
    if (strerror_s(buffer.data(), buffer.size(), code) != 0) return {};
    return utf8::replace_invalid(std::string_view(buffer.data()));
}

}  // namespace quillgate
