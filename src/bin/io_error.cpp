#include "bin/io_error.hpp"

#include <array>
#include <charconv>

#include "lib/os_error_text.hpp"
#include "lib/utf8.hpp"

namespace quillgate::tool {

namespace {

constexpr std::array<std::string_view, 42> KIND_NAMES{
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "HostUnreachable",
    "NetworkUnreachable",
    "ConnectionAborted",
    "NotConnected",
    "AddrInUse",
    "AddrNotAvailable",
    "NetworkDown",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "NotADirectory",
    "IsADirectory",
    "DirectoryNotEmpty",
    "ReadOnlyFilesystem",
    "FilesystemLoop",
    "StaleNetworkFileHandle",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "StorageFull",
    "NotSeekable",
    "QuotaExceeded",
    "FileTooLarge",
    "ResourceBusy",
    "ExecutableFileBusy",
    "Deadlock",
    "CrossesDevices",
    "TooManyLinks",
    "InvalidFilename",
    "ArgumentListTooLong",
    "Interrupted",
    "Unsupported",
    "UnexpectedEof",
    "OutOfMemory",
    "InProgress",
    "Other",
    "Uncategorized",
};
static_assert(KIND_NAMES.size() == static_cast<std::size_t>(IoErrorKind::Uncategorized) + 1);

// An errno value with two kinds would make the lookup depend on the table's order. (EAGAIN and
// EWOULDBLOCK, EOPNOTSUPP and ENOTSUP are one value on Linux: each such pair has one entry.)
constexpr bool errno_values_distinct() {
    for (std::size_t i = 0; i < ERRNO_KINDS.size(); ++i) {
        for (std::size_t j = i + 1; j < ERRNO_KINDS.size(); ++j) {
            if (ERRNO_KINDS[i].code == ERRNO_KINDS[j].code) return false;
        }
    }
    return true;
}
static_assert(errno_values_distinct());

// Code points beyond ASCII that the debug form writes as \u{x}. A deliberately small reading of
// the Unicode general categories: the C1 controls, the separators other than the ordinary space
// (Zs, Zl, Zp), the common format characters (Cf), surrogates, private use, noncharacters, the
// unassigned planes 4 to 13, and the combining-mark blocks whose characters are Grapheme_Extend.
// Everything else, combining marks inside individual script blocks included, counts as printable.
// No text of this tool holds anything beyond ASCII, so finer tables would buy nothing.
struct CodePointRange {
    char32_t first;
    char32_t last;
};
constexpr auto ESCAPED_RANGES = std::to_array<CodePointRange>({
    {0x0080, 0x00A0},    // C1 controls, no-break space
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0300, 0x036F},    // combining diacritical marks
    {0x0483, 0x0489},    // combining Cyrillic marks
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x1680, 0x1680},    // Ogham space mark
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x1AB0, 0x1AFF},    // combining diacritical marks extended
    {0x1DC0, 0x1DFF},    // combining diacritical marks supplement
    {0x2000, 0x200F},    // spaces, zero-width characters, directional marks
    {0x2028, 0x202F},    // line and paragraph separators, embeddings, narrow no-break space
    {0x205F, 0x206F},    // medium mathematical space, invisible operators, isolates
    {0x20D0, 0x20FF},    // combining marks for symbols
    {0x3000, 0x3000},    // ideographic space
    {0x302A, 0x302F},    // ideographic tone marks
    {0x3099, 0x309A},    // combining kana voiced sound marks
    {0xD800, 0xF8FF},    // surrogates, private use
    {0xFDD0, 0xFDEF},    // noncharacters
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFE20, 0xFE2F},    // combining half marks
    {0xFEFF, 0xFEFF},    // zero-width no-break space
    {0xFFF0, 0xFFFB},    // unassigned, interlinear annotation
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x1D173, 0x1D17A},  // musical format characters
    {0x40000, 0xDFFFF},  // unassigned planes
    {0xE0000, 0xE0FFF},  // tags, variation selectors supplement
    {0xF0000, 0x10FFFF}, // supplementary private use
});

bool needs_unicode_escape(char32_t code_point) noexcept {
    if (code_point < 0x20 || code_point == 0x7F) return true;
    if (code_point < 0x7F) return false;
    // U+xFFFE and U+xFFFF are noncharacters in every plane.
    if ((code_point & 0xFFFEu) == 0xFFFEu) return true;
    for (const CodePointRange& range : ESCAPED_RANGES) {
        if (code_point >= range.first && code_point <= range.last) return true;
    }
    return false;
}

void append_decimal(std::string& out, long long value) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

void append_unicode_escape(std::string& out, char32_t code_point) {
    std::array<char, 8> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(),
                                      static_cast<std::uint32_t>(code_point), 16);
    out += "\\u{";
    out.append(digits.data(), result.ptr);
    out += '}';
}

// "OutOfMemory" becomes "out of memory": the text of a kind for a human reader.
std::string kind_description(IoErrorKind kind) {
    std::string text;
    for (const char c : io_error_kind_name(kind)) {
        if (c >= 'A' && c <= 'Z') {
            if (!text.empty()) text += ' ';
            text += static_cast<char>(c - 'A' + 'a');
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) noexcept {
    return KIND_NAMES[static_cast<std::size_t>(kind)];
}

IoErrorKind io_error_kind_from_errno(int code) noexcept {
    for (const ErrnoKind& entry : ERRNO_KINDS) {
        if (entry.code == code) return entry.kind;
    }
    return IoErrorKind::Uncategorized;
}

std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        const utf8::Sequence sequence = utf8::decode_first(text);
        if (!sequence.valid) {
            out += "\xEF\xBF\xBD";  // U+FFFD, as the text could not be decoded
        } else {
            switch (sequence.code_point) {
                case U'"': out += "\\\""; break;
                case U'\\': out += "\\\\"; break;
                case U'\t': out += "\\t"; break;
                case U'\r': out += "\\r"; break;
                case U'\n': out += "\\n"; break;
                case U'\0': out += "\\0"; break;
                default:
                    if (needs_unicode_escape(sequence.code_point)) {
                        append_unicode_escape(out, sequence.code_point);
                    } else {
                        out.append(text.substr(0, sequence.length));
                    }
            }
        }
        text.remove_prefix(sequence.length);
    }
    out += '"';
    return out;
}

IoError IoError::with_message(IoErrorKind kind, std::string_view message) noexcept {
    if (message.size() > MESSAGE_CAPACITY) {
        message = message.substr(0, MESSAGE_CAPACITY);
        // A UTF-8 sequence is at most four bytes, so the last one starts at most three
        // continuation bytes (10xxxxxx) before the cut; if the cut ends it early, it goes whole.
        std::size_t last = message.size() - 1;
        for (int back = 0; back < 3 && (static_cast<std::uint8_t>(message[last]) & 0xC0u) == 0x80u;
             ++back) {
            --last;
        }
        if (utf8::decode_first(message.substr(last)).truncated) message = message.substr(0, last);
    }
    Custom custom{kind, static_cast<std::uint8_t>(message.size()), {}};
    message.copy(custom.text.data(), message.size());
    return IoError(custom);
}

std::string_view IoError::message() const& noexcept {
    const auto* custom = std::get_if<Custom>(&repr_);
    return custom != nullptr ? std::string_view(custom->text.data(), custom->length)
                             : std::string_view();
}

IoErrorKind IoError::kind() const noexcept {
    if (const auto* os = std::get_if<Os>(&repr_)) return io_error_kind_from_errno(os->code);
    if (const auto* simple = std::get_if<Simple>(&repr_)) return simple->kind;
    return std::get<Custom>(repr_).kind;
}

int IoError::raw_os_error() const noexcept {
    const auto* os = std::get_if<Os>(&repr_);
    return os != nullptr ? os->code : -1;
}

std::string IoError::debug() const {
    std::string out;
    if (const auto* os = std::get_if<Os>(&repr_)) {
        out += "Os { code: ";
        append_decimal(out, os->code);
        out += ", kind: ";
        out += io_error_kind_name(kind());
        out += ", message: ";
        out += debug_quoted(os_error_text(os->code));
        out += " }";
    } else if (const auto* simple = std::get_if<Simple>(&repr_)) {
        out += "Kind(";
        out += io_error_kind_name(simple->kind);
        out += ')';
    } else {
        const Custom& custom = std::get<Custom>(repr_);
        out += "Error { kind: ";
        out += io_error_kind_name(custom.kind);
        out += ", message: ";
        out += debug_quoted(message());
        out += " }";
    }
    return out;
}

std::string IoError::display() const {
    if (const auto* os = std::get_if<Os>(&repr_)) {
        std::string out = os_error_text(os->code);
        out += " (os error ";
        append_decimal(out, os->code);
        out += ')';
        return out;
    }
    if (const auto* simple = std::get_if<Simple>(&repr_)) return kind_description(simple->kind);
    return std::string(message());
}

}  // namespace quillgate::tool
