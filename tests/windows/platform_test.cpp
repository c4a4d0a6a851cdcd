// The Windows platform under Wine: binary reads, what a path is, the errors' names, the atomic
// output, UTF-16 names, the payload name's separators and the lock.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/win32_text.hpp"
#include "program/platform.hpp"
#include "program/text.hpp"

namespace quillgate::program::platform {
namespace {

namespace fs = std::filesystem;

// u8string fixes the encoding as UTF-8 whatever the active code page; the copy only changes the
// element type from char8_t to char.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}
// The char8_t string tells the path constructor that the bytes are UTF-8, not text in the native
// narrow encoding.
fs::path from_utf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

class Platform : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep concurrent runs and neighbouring tests in
        // separate directories. Ids are reused, so what an earlier run may have left under the
        // same name is removed first.
        directory_ = fs::temp_directory_path() /
                     ("qg-platform-" + std::to_string(::GetCurrentProcessId()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::string path(const std::string& name) const { return utf8(directory_ / from_utf8(name)); }
    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream(from_utf8(path), std::ios::binary) << bytes;
    }
    static std::string content(const std::string& path) {
        std::ifstream in(from_utf8(path), std::ios::binary);
        // file_size throws for a missing file, so a target that has vanished fails the test and
        // isn't taken for an empty one.
        std::string out(static_cast<std::size_t>(fs::file_size(from_utf8(path))), '\0');
        in.read(out.data(), static_cast<std::streamsize>(out.size()));
        return out;
    }
    // The directory iterator gives no particular order, so callers compare the whole list only
    // where one entry is expected, and otherwise just its size.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory_))
            names.push_back(utf8(entry.path().filename()));
        return names;
    }
    // Reads until a count of 0, the end of the file. A failed read is recorded with EXPECT, since
    // ASSERT can't be used in a function that returns a value, and ends the loop with the bytes
    // read so far.
    static std::string read_all(Handle handle) {
        std::string out;
        std::uint8_t buffer[3];  // small, so that the bytes cross several reads
        for (;;) {
            const auto count = read(handle, buffer);
            EXPECT_TRUE(count.has_value());
            if (!count || *count == 0) return out;
            out.append(reinterpret_cast<const char*>(buffer), *count);
        }
    }

    fs::path directory_;
};

// ^Z, CR LF and NUL are where a text-mode read would stop or change the bytes.
TEST_F(Platform, ReadsEveryByteAsItIs) {
    const std::string bytes("signed\x1a#!/bin/sh\r\nrm\0-rf\r\r\n\x1a", 26);
    write(path("payload.bin"), bytes);
    const auto file = open_for_reading(path("payload.bin"));
    ASSERT_TRUE(file);
    EXPECT_EQ(size_hint(file->handle()), bytes.size());
    EXPECT_EQ(read_all(file->handle()), bytes);
}

TEST_F(Platform, TellsWhatAPathIs) {
    write(path("file"), "x");
    fs::create_directory(path("directory"));
    EXPECT_EQ(kind_of(path("file")), FileKind::Regular);
    EXPECT_EQ(kind_of(path("directory")), FileKind::Directory);
    EXPECT_EQ(kind_of(path("missing")), FileKind::Missing);
    // Windows has a separate error for a missing parent directory (path not found, not file not
    // found); both have to come out as Missing.
    EXPECT_EQ(kind_of(path("missing/below")), FileKind::Missing);
    // A device under a reserved name, however it is written.
    EXPECT_EQ(kind_of("NUL"), FileKind::Other);
    // The reserved name still means the device when a real directory stands before it.
    EXPECT_EQ(kind_of(path("NUL")), FileKind::Other);
}

// A device read as a payload would be the empty payload, whatever standard input holds.
TEST_F(Platform, RefusesToReadADevice) {
    for (const std::string device : {"NUL", "/dev/stdin", "/dev/null"}) {
        const auto file = open_for_reading(device);
        ASSERT_FALSE(file) << device;
        EXPECT_EQ(file.error().code, ENODEV) << device;
    }
}

// The errors carry their errno counterparts, with the C library's texts.
TEST_F(Platform, NamesErrorsAsOnLinux) {
    const auto missing = open_for_reading(path("missing.bin"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_not_found(missing.error()));
    EXPECT_EQ(error_text(missing.error()), "No such file or directory");

    fs::create_directory(path("directory"));
    // Opening a directory succeeds here and the error comes from the first read, the same sequence
    // as open and read on Linux.
    const auto directory = open_for_reading(path("directory"));
    ASSERT_TRUE(directory);
    std::uint8_t byte = 0;
    const auto count = read(directory->handle(), std::span(&byte, 1));
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().code, EISDIR);
}

TEST_F(Platform, CommitReplacesTheTargetAndLeavesNothingElse) {
    const std::string target = path("update.bin");
    write(target, "old");
    auto pending = PendingFile::create(target, Access::Public);
    ASSERT_TRUE(pending);
    // The length is 6: three letters, ^Z, CR and LF, without the literal's closing NUL. Any
    // text-mode translation on the way to the target would show in the comparison after the
    // commit.
    ASSERT_TRUE(pending->write(std::span(reinterpret_cast<const std::uint8_t*>("new\x1a\r\n"), 6)));
    // Written bytes must not show under the target's name before commit.
    EXPECT_EQ(content(target), "old");
    std::vector<PendingFile> group;
    group.push_back(std::move(*pending));
    ASSERT_TRUE(commit(group, Replace::Yes));
    EXPECT_EQ(content(target), "new\x1a\r\n");
    // Checked while group still exists, so commit itself must have removed any temporary or
    // set-aside file, without waiting for a destructor.
    EXPECT_EQ(entries(), std::vector<std::string>{"update.bin"});
}

TEST_F(Platform, AnUncommittedFileLeavesTheTargetAsItWas) {
    const std::string target = path("update.bin");
    write(target, "old");
    {
        // The inner block destroys the pending file without a commit; the checks after it see what
        // its destructor left behind.
        auto pending = PendingFile::create(target, Access::Public);
        ASSERT_TRUE(pending);
        ASSERT_TRUE(pending->write(std::span(reinterpret_cast<const std::uint8_t*>("new"), 3)));
    }
    EXPECT_EQ(content(target), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{"update.bin"});
}

// The second target cannot be moved aside (another program holds it open without sharing), so
// the first, already in place, is taken back.
TEST_F(Platform, AGroupIsAllOrNothing) {
    const std::string first = path("first");
    const std::string second = path("second");
    write(first, "old first");
    write(second, "old second");
    std::vector<PendingFile> group;
    for (const std::string& target : {first, second}) {
        auto pending = PendingFile::create(target, Access::Public);
        ASSERT_TRUE(pending);
        ASSERT_TRUE(pending->write(std::span(reinterpret_cast<const std::uint8_t*>("new"), 3)));
        group.push_back(std::move(*pending));
    }
    const auto wide = win32::wide_from_utf8(second);
    // Share mode 0 denies other opens for reading, writing or deleting, and a rename needs delete
    // access, so the second target stays put while this handle is open.
    const HANDLE held = ::CreateFileW(wide->c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The result is kept and asserted only after the handle is closed. A failing ASSERT returns at
    // once, and a handle left open would block both the reading of the second target and the
    // removal of the directory.
    const auto committed = commit(group, Replace::Yes);
    ::CloseHandle(held);
    ASSERT_FALSE(committed);
    // The index counts from 0 in the group's order, so 1 is the second target, the one held open.
    EXPECT_EQ(committed.error().index, 1u);
    EXPECT_EQ(content(first), "old first");
    EXPECT_EQ(content(second), "old second");
    // Destroys the pending files, so that the count below covers only what outlives them: the two
    // targets.
    group.clear();
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(Platform, ReplaceNoRefusesAnExistingTarget) {
    const std::string target = path("key.pub");
    write(target, "old");
    auto pending = PendingFile::create(target, Access::Secret);
    ASSERT_TRUE(pending);
    std::vector<PendingFile> group;
    group.push_back(std::move(*pending));
    // Nothing was written to the pending file, so a wrongly replaced target would read back empty
    // instead of "old".
    const auto committed = commit(group, Replace::No);
    ASSERT_FALSE(committed);
    EXPECT_TRUE(is_exists(committed.error().error));
    EXPECT_EQ(content(target), "old");
}

TEST_F(Platform, NamesCrossAsUtf16) {
    // Characters of two, three and four UTF-8 bytes; the last lies beyond U+FFFF and becomes a
    // surrogate pair in UTF-16.
    const std::string name = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.bin";  // été € 😀
    write(path(name), "bytes");
    const auto file = open_for_reading(path(name));
    ASSERT_TRUE(file);
    EXPECT_EQ(read_all(file->handle()), "bytes");
    EXPECT_EQ(win32::utf8_from_wide(*win32::wide_from_utf8(name)), name);
    // An unpaired surrogate has no UTF-8 form: refused, or passed on as bytes that are not UTF-8.
    EXPECT_FALSE(win32::utf8_from_wide(L"a\xD800z"));
    // The lone surrogate is written with the ordinary three-byte pattern: 0xDC00 splits into 1101,
    // 110000 and 000000, giving ED B0 80, which strict UTF-8 forbids.
    EXPECT_EQ(win32::utf8_or_invalid_from_wide(L"a\xDC00"), "a\xED\xB0\x80");
    // A lead byte without its continuation byte is refused, not replaced by a substitute character
    // that could name another file.
    EXPECT_FALSE(win32::wide_from_utf8("\xC3"));
    EXPECT_FALSE(open_for_reading("bad\xFFname"));
}

TEST_F(Platform, EitherSlashSeparatesThePath) {
    EXPECT_EQ(payload_name("dist\\update.bin"), "update.bin");
    // Both separators may be mixed in one path, and a trailing one is skipped, so the name is the
    // last non-empty component.
    EXPECT_EQ(payload_name("C:\\dist/sub\\update.bin\\"), "update.bin");
    // ".." names no file, so the fixed name "payload" takes its place.
    EXPECT_EQ(payload_name("dist\\.."), "payload");
    write(path("same"), "x");
    // Only "same" was created; the match rests on Windows ignoring case in file names.
    EXPECT_TRUE(same_target(path("same"), path("SAME")));
    EXPECT_TRUE(same_target(path("same"), utf8(directory_) + "/./same"));
    EXPECT_FALSE(same_target(path("same"), path("other")));
}

// The lock excludes every other handle of the file (LockFileEx locks belong to a handle, so one
// process with two handles shows it), lasts while its File is open, and is refused for a
// directory. The file is created when missing and left in place.
TEST_F(Platform, LockFileExcludesOtherHandlesUntilClosed) {
    const std::string name = path("app.state.lock");
    // Probes the lock from a second handle. It is opened with full sharing, so that the open isn't
    // what conflicts and the answer comes from LockFileEx. Closing the handle gives up a lock the
    // probe obtained, so one probe doesn't disturb the next.
    const auto try_lock = [&name] {
        const auto wide = win32::wide_from_utf8(name);
        const HANDLE other = ::CreateFileW(wide->c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(other, INVALID_HANDLE_VALUE);
        OVERLAPPED at{};
        // Without LOCKFILE_FAIL_IMMEDIATELY the probe would wait for the lock held by this same
        // thread and hang. Offset 0 with both length halves at MAXDWORD covers the whole range, so
        // it meets a lock on any byte of the file.
        const bool locked = ::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                         0, MAXDWORD, MAXDWORD, &at) != 0;
        ::CloseHandle(other);
        return locked;
    };
    {
        auto lock = lock_file(name);
        ASSERT_TRUE(lock);
        EXPECT_EQ(kind_of(name), FileKind::Regular);
        EXPECT_FALSE(try_lock());
    }
    // The probe opens with OPEN_EXISTING, so this also shows that the file outlived its lock.
    EXPECT_TRUE(try_lock());
    // Locking again works on the file already there; the temporary result releases the lock at the
    // end of the statement.
    EXPECT_TRUE(lock_file(name));

    fs::create_directory(from_utf8(path("directory")));
    const auto refused = lock_file(path("directory"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LockFailure::Kind::NotRegular);
    // Only the lock file itself is created, not its parent directories, so this fails at the open
    // and carries the not-found error.
    const auto missing = lock_file(path("no/such/directory/app.state.lock"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, LockFailure::Kind::Open);
    EXPECT_TRUE(is_not_found(missing.error().error));
}

}  // namespace
}  // namespace quillgate::program::platform
