/*
 * Pins down the kinds, names and texts of IoError, which is built from an errno value, from a bare
 * kind, or from a kind with a message. The way it was built decides which debug and display form
 * it takes and whether it has an errno value to report. Message storage is bounded, so its copying
 * and cutting are tested as well. The last tests cover the two text helpers by themselves: the C
 * library's error text and the quoting of strings.
 */
#include "bin/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "lib/os_error_text.hpp"

namespace quillgate::tool {
namespace {

// The failures the tool meets in practice, by the name its "Error: " line shows; an errno value
// without an entry of its own is Uncategorized.
TEST(IoErrorKind, ErrnoValuesShowTheirKinds) {
    // Several errno values may share a kind, as EACCES and EPERM do. The last five rows must all
    // reach the fallback: EBADF and EIO are real errors, while 0, -1 and 4242 name none, so the
    // lookup has to cope with values below and between its entries too.
    const std::pair<int, std::string_view> cases[] = {
        {ENOENT, "NotFound"},
        {EACCES, "PermissionDenied"},
        {EPERM, "PermissionDenied"},
        {EISDIR, "IsADirectory"},
        {ENOTDIR, "NotADirectory"},
        {ELOOP, "FilesystemLoop"},
        {ENAMETOOLONG, "InvalidFilename"},
        {ENOMEM, "OutOfMemory"},
        {EPIPE, "BrokenPipe"},
        {ENOSPC, "StorageFull"},
        {EWOULDBLOCK, "WouldBlock"},
        {ENOTSUP, "Unsupported"},
        {ENOSYS, "Unsupported"},
        {EINTR, "Interrupted"},
        {0, "Uncategorized"},
        {-1, "Uncategorized"},
        {EBADF, "Uncategorized"},
        {EIO, "Uncategorized"},
        {4242, "Uncategorized"},
    };
    for (const auto& [code, name] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(io_error_kind_name(IoError::from_os(code).kind()), name);
    }
    // The lookup finds every entry of the table (which holds each errno value once).
    for (const ErrnoKind& entry : ERRNO_KINDS) {
        // If an errno value were listed twice with different kinds, one of the two entries would
        // fail here, since a lookup gives one kind for a value.
        EXPECT_EQ(io_error_kind_from_errno(entry.code), entry.kind) << entry.code;
    }
}

TEST(IoErrorKind, HasFortyTwoNamesInOrder) {
    EXPECT_EQ(io_error_kind_name(IoErrorKind::NotFound), "NotFound");
    EXPECT_EQ(io_error_kind_name(IoErrorKind::StaleNetworkFileHandle), "StaleNetworkFileHandle");
    EXPECT_EQ(io_error_kind_name(IoErrorKind::Uncategorized), "Uncategorized");
    // Counting starts at 0, so the last of 42 kinds is 41; a kind inserted ahead of it would move
    // this number.
    EXPECT_EQ(static_cast<int>(IoErrorKind::Uncategorized), 41);
}

TEST(IoError, HasThreeDebugForms) {
    EXPECT_EQ(IoError::from_os(ENOENT).debug(),
              R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
    EXPECT_EQ(IoError::from_os(EISDIR).debug(),
              R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })");
    // The message for an unknown code is glibc's wording, which includes the number; another C
    // library may word it differently.
    EXPECT_EQ(IoError::from_os(4242).debug(),
              R"(Os { code: 4242, kind: Uncategorized, message: "Unknown error 4242" })");
    EXPECT_EQ(IoError::from_os(-7).debug(),
              R"(Os { code: -7, kind: Uncategorized, message: "Unknown error -7" })");
    // A bare kind has neither code nor message, so its form shows the kind's name alone.
    EXPECT_EQ(IoError::from_kind(IoErrorKind::OutOfMemory).debug(), "Kind(OutOfMemory)");
    EXPECT_EQ(IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")
                  .debug(),
              R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })");
    // The expected text is a raw literal: the quotes and the newline of the message must come out
    // as backslash escapes, which keeps the form on one line.
    EXPECT_EQ(IoError::with_message(IoErrorKind::Other, "say \"hi\"\n").debug(),
              R"(Error { kind: Other, message: "say \"hi\"\n" })");
}

TEST(IoError, DisplaysForAHumanReader) {
    EXPECT_EQ(IoError::from_os(EPIPE).display(), "Broken pipe (os error 32)");
    EXPECT_EQ(IoError::from_os(ENOSPC).display(), "No space left on device (os error 28)");
    EXPECT_EQ(IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")
                  .display(),
              "stream did not contain valid UTF-8");
    // For a bare kind the display is a lower-case description, unlike the debug form, which shows
    // the name OutOfMemory.
    EXPECT_EQ(IoError::from_kind(IoErrorKind::OutOfMemory).display(), "out of memory");
    EXPECT_EQ(IoError::from_kind(IoErrorKind::NotADirectory).display(), "not a directory");
}

TEST(IoError, KnowsItsKindAndCode) {
    EXPECT_EQ(IoError::from_os(EACCES).kind(), IoErrorKind::PermissionDenied);
    EXPECT_EQ(IoError::from_os(EACCES).raw_os_error(), EACCES);
    EXPECT_EQ(IoError::from_kind(IoErrorKind::OutOfMemory).kind(), IoErrorKind::OutOfMemory);
    // An error that was not made from an errno value reports -1, so a caller must not pass the
    // result on as an errno value unchecked.
    EXPECT_EQ(IoError::from_kind(IoErrorKind::OutOfMemory).raw_os_error(), -1);
    const IoError custom = IoError::with_message(IoErrorKind::InvalidData, "x");
    EXPECT_EQ(custom.kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(custom.raw_os_error(), -1);
}

TEST(IoError, KeepsACopyOfItsMessage) {
    std::string text = "disk went away";
    const IoError error = IoError::with_message(IoErrorKind::Other, text);
    // The new text has the same 14 bytes of length as the old, so an error that merely pointed
    // into the string would now read "something else".
    text = "something else";
    EXPECT_EQ(error.message(), "disk went away");
    // Equality goes by content: the two messages come from separate strings. The next two checks
    // change only the message, then only the kind, and each must make the errors differ.
    EXPECT_EQ(error, IoError::with_message(IoErrorKind::Other, std::string("disk went away")));
    EXPECT_NE(error, IoError::with_message(IoErrorKind::Other, "disk went away!"));
    EXPECT_NE(error, IoError::with_message(IoErrorKind::InvalidData, "disk went away"));
    const IoError os = IoError::from_os(ENOENT);
    // message() gives only text passed to with_message; the system's text for ENOENT shows up in
    // debug() instead.
    EXPECT_EQ(os.message(), "");
}

// A message longer than the capacity is cut, never inside a UTF-8 sequence.
TEST(IoError, CutsALongMessageAtACharacterBoundary) {
    constexpr std::size_t capacity = IoError::MESSAGE_CAPACITY;
    const std::string euro = "\xE2\x82\xAC";
    // `kept` is the number of leading bytes that must survive. With capacity - 2 letters and a
    // three-byte euro sign the text is one byte too long; two bytes of the sign would fit, so the
    // cut moves back to capacity - 2. In the last row the byte after the cut is \xFF, which cannot
    // continue a UTF-8 sequence, so the cut stays and the first \xFF is kept.
    const struct {
        std::string message;
        std::size_t kept;
    } cases[] = {
        {std::string(capacity, 'a'), capacity},
        {std::string(capacity + 1, 'a'), capacity},
        {std::string(capacity - 3, 'a') + euro + "b", capacity},  // the euro sign ends at the cut
        {std::string(capacity - 2, 'a') + euro, capacity - 2},  // it would be cut after 2 bytes
        {std::string(capacity - 1, 'a') + euro, capacity - 1},  // ... after 1 byte
        {std::string(capacity - 3, 'a') + "\xF0\x9F\x98\x80", capacity - 3},  // 4 bytes, 3 fit
        {std::string(capacity - 1, 'a') + "\xFF\xFF", capacity},  // not UTF-8: kept as bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.size());
        const IoError error = IoError::with_message(IoErrorKind::Other, c.message);
        // Comparing with a plain prefix also shows that nothing, such as an ellipsis, is added
        // where the message was cut.
        EXPECT_EQ(error.message(), std::string_view(c.message).substr(0, c.kept));
    }
}

TEST(OsErrorText, IsTheCLibraryText) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied");
    // Zero gets no special treatment; "Success" is glibc's text for it.
    EXPECT_EQ(os_error_text(0), "Success");
}

TEST(DebugQuoted, EscapesWhatIsNotPlainPrintable) {
    const std::pair<std::string, std::string_view> cases[] = {
        {"", R"("")"},
        {"plain text, it's fine", R"("plain text, it's fine")"},
        {R"(a "quoted" \path\)", R"("a \"quoted\" \\path\\")"},
        {"tab\tcr\rlf\n", R"("tab\tcr\rlf\n")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        // Printable beyond ASCII stays as it is.
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // C1 control, no-break space, combining acute accent, zero-width space, line separator,
        // byte order mark, private use, a noncharacter, a tag character.
        {"\xC2\x85", R"("\u{85}")"},
        {"\xC2\xA0", R"("\u{a0}")"},
        {"e\xCC\x81", R"("e\u{301}")"},
        {"\xE2\x80\x8B", R"("\u{200b}")"},
        {"\xE2\x80\xA8", R"("\u{2028}")"},
        {"\xEF\xBB\xBF", R"("\u{feff}")"},
        {"\xEE\x80\x80", R"("\u{e000}")"},
        {"\xF0\x9F\xBF\xBF", R"("\u{1ffff}")"},
        {"\xF3\xA0\x80\x81", R"("\u{e0001}")"},
        // Bytes that are not UTF-8 show as the replacement character.
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
    };
    for (const auto& [text, quoted] : cases) {
        // PrintToString escapes control characters and invalid bytes, so the trace of a failing
        // case stays readable.
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(debug_quoted(text), quoted);
    }
}

}  // namespace
}  // namespace quillgate::tool
