/*
 * Builds errors, renders them as text and compares them. An error of a bare kind takes its name
 * and message from the status text table, while with_message and io attach a heap-allocated Detail
 * that message() and path() read back. Both factories are noexcept, so running out of memory for
 * the Detail yields a plain OutOfMemory error in place of the one asked for.
 */
#include "quillgate/error.hpp"

#include <new>

#include "lib/os_error_text.hpp"
#include "lib/status_texts.hpp"

namespace quillgate {

// What an error carries beyond its kind. For an IoError made by Error::io, `message` is the
// caller's description of the file ("key file"), which message() puts before the path.
struct Error::Detail {
    std::string message;
    std::string path;
    friend bool operator==(const Detail&, const Detail&) = default;
};

namespace {

const std::string EMPTY_PATH;

// Every kind has its texts.
constexpr bool all_kinds_named() {
    using enum ErrorKind;
    // The language cannot list an enum's values by itself here, so a new kind is checked only once
    // it is added to this list.
    for (const ErrorKind kind :
         {InvalidEncoding, InvalidSignature, IoError, UnexpectedKeyId, UnsupportedAlgorithm,
          UnsupportedLegacyMode, OutOfMemory, DuplicateKeyId, FileNameMismatch, Rollback, Expired,
          MissingField, MalformedField, InvalidPolicy}) {
        if (!has_status_texts(static_cast<int>(kind))) return false;
    }
    return true;
}
static_assert(all_kinds_named());

}  // namespace

Error Error::with_message(ErrorKind kind, std::string_view message,
                          std::string_view path) noexcept {
    Error error(kind);
    try {
        error.detail_ =
            std::make_shared<const Detail>(Detail{std::string(message), std::string(path)});
    } catch (const std::bad_alloc&) {
        // This error carries no Detail, so returning it needs no further allocation.
        return Error(ErrorKind::OutOfMemory);
    }
    return error;
}

Error Error::io(int os_error, std::string_view path, std::string_view what) noexcept {
    Error error(ErrorKind::IoError);
    error.os_error_ = os_error;
    try {
        error.detail_ =
            std::make_shared<const Detail>(Detail{std::string(what), std::string(path)});
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory);
    }
    return error;
}

std::string_view Error::name() const noexcept {
    const StatusTexts* texts = status_texts(static_cast<int>(kind_));
    return texts != nullptr ? texts->name : "Unknown";
}

std::string Error::message() const {
    // For instance io(ENOENT, "a.pub", "key file") gives "key file a.pub: " and then the system's
    // text; an empty description leaves out its space as well.
    if (kind_ == ErrorKind::IoError && detail_) {
        std::string out = detail_->message;
        if (!out.empty()) out += ' ';
        out += detail_->path;
        out += ": ";
        out += os_error_text(os_error_);
        return out;
    }
    if (detail_) return detail_->message;
    const StatusTexts* texts = status_texts(static_cast<int>(kind_));
    return std::string(texts != nullptr ? texts->message : "Unknown error");
}

const std::string& Error::path() const noexcept { return detail_ ? detail_->path : EMPTY_PATH; }

bool operator==(const Error& a, const Error& b) noexcept {
    if (a.kind_ != b.kind_ || a.os_error_ != b.os_error_) return false;
    // The same Detail, or none on either side, needs no look at the contents.
    if (a.detail_ == b.detail_) return true;
    return a.detail_ && b.detail_ && *a.detail_ == *b.detail_;
}

}  // namespace quillgate
