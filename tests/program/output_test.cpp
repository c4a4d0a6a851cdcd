// The program layer's atomic output, in process, with the recording system calls: what a group
// commit leaves behind on success, on every failure and under concurrent writers, in which order
// it syncs and renames, and the modes it gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "program/files.hpp"
#include "program/output.hpp"
#include "program/platform.hpp"
#include "recording_calls.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "verify/run.hpp"
#ifdef QUILLGATE_TEST_SIGNING
#include <sodium.h>

#include "sign/tool.hpp"
#endif

namespace quillgate {
namespace {

namespace fs = std::filesystem;
namespace platform = program::platform;
using test::SystemCall;

ino_t inode(const std::string& file) {
    struct stat status{};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

class Output : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillgate-output-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        test::recorded.clear();
        test::recording = true;
        test::fail_sync = nullptr;
    }
    void TearDown() override {
        test::recording = false;
        test::fail_sync = nullptr;
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write(const std::string& name, std::string_view content) const {
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        return test::read_file((dir_ / name).string());
    }
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.insert(entry.path().filename().string());
        return names;
    }
    // A group of files with these names and contents, committed.
    std::expected<void, program::OutputGroup::CommitError> commit(
        const std::vector<std::pair<std::string, std::string>>& files,
        platform::Replace replace = platform::Replace::Yes,
        platform::Access access = platform::Access::Public) const {
        program::OutputGroup group;
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_TRUE(group.add(path(files[i].first), access));
            EXPECT_TRUE(group.write(i, program::bytes_of(files[i].second)));
        }
        return group.commit(replace);
    }

    fs::path dir_;
};

// Every file of a group reaches the disk before it gets its name, and the directory is synced
// after the last name: after a crash a target is the old file or the whole new one.
void expect_synced_before_placed(const std::vector<std::string>& targets) {
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const ino_t placed = inode(target);
        ASSERT_NE(placed, 0U);
        const auto& calls = test::recorded;
        const auto last_place =
            std::find_if(calls.rbegin(), calls.rend(), [&](const SystemCall& c) {
                return c.kind == SystemCall::Kind::Place && c.inode == placed &&
                       c.name == fs::path(target).filename().string();
            });
        ASSERT_NE(last_place, calls.rend()) << "never put in place";
        const auto place = last_place.base() - 1;
        EXPECT_TRUE(std::any_of(calls.begin(), place, [&](const SystemCall& c) {
            return c.kind == SystemCall::Kind::SyncFile && c.inode == placed;
        })) << "put in place without a sync of its data";
        EXPECT_TRUE(std::any_of(place, calls.end(), [&](const SystemCall& c) {
            return c.kind == SystemCall::Kind::SyncDirectory &&
                   c.inode == inode(fs::path(target).parent_path().string());
        })) << "its directory was not synced after it";
    }
}

TEST_F(Output, GroupIsSyncedThenPlacedThenItsDirectorySynced) {
    write("a", "old a");
    ASSERT_TRUE(commit({{"a", "new a"}, {"b", "new b"}}));
    EXPECT_EQ(read("a"), "new a");
    EXPECT_EQ(read("b"), "new b");
    EXPECT_EQ(listing(), (std::set<std::string>{"a", "b"}));
    expect_synced_before_placed({path("a"), path("b")});
}

// Nothing of a pending file is seen under any name until the commit, and any legal name works:
// the temporary file has no name or a short one.
TEST_F(Output, PendingFilesAreInvisibleAndAnyLegalNameWorks) {
    const std::string longest(255, 'n');
    program::OutputGroup group;
    ASSERT_TRUE(group.add(path(longest), platform::Access::Public));
    ASSERT_TRUE(group.write(0, program::bytes_of("content")));
    EXPECT_EQ(listing(), std::set<std::string>{});
    ASSERT_TRUE(group.commit(platform::Replace::No));
    EXPECT_EQ(listing(), std::set<std::string>{longest});
    EXPECT_EQ(read(longest), "content");
}

// A failure anywhere leaves every target as it was and nothing else behind.
TEST_F(Output, AFailedGroupChangesNothing) {
    write("a", "old a");
    write("b", "old b");
    fs::create_directory(dir_ / "d");
    const auto before = listing();
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> files;
        platform::Replace replace;
        int failing_sync = 0;  // errno for every file sync
    };
    const std::vector<Case> cases{
        {"the second target is a directory",
         {{"a", "new a"}, {"d", "new d"}},
         platform::Replace::Yes},
        {"the second target exists", {{"c", "new c"}, {"b", "new b"}}, platform::Replace::No},
        {"a file cannot be synced", {{"a", "new a"}, {"c", "new c"}}, platform::Replace::Yes, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::fail_sync = [&c](bool directory) { return directory ? 0 : c.failing_sync; };
        const auto committed = commit(c.files, c.replace);
        ASSERT_FALSE(committed);
        EXPECT_FALSE(committed.error().in_place);
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(read("a"), "old a");
        EXPECT_EQ(read("b"), "old b");
    }
}

// One rule for a directory that cannot be synced: EINVAL (a file system that cannot) is no
// failure; any other error is, and says that the files are in place.
TEST_F(Output, DirectorySyncFailures) {
    for (const auto& [code, ok] : {std::pair{EINVAL, true}, std::pair{EIO, false}}) {
        SCOPED_TRACE(code);
        test::fail_sync = [code](bool directory) { return directory ? code : 0; };
        const auto committed = commit({{"a", "content"}, {"b", "content"}});
        EXPECT_EQ(committed.has_value(), ok);
        if (!ok) {
            EXPECT_TRUE(committed.error().in_place);
        }
        EXPECT_EQ(read("a"), "content");
        EXPECT_EQ(read("b"), "content");
    }
}

// Concurrent writers of the same group leave one whole group, never files of different runs.
TEST_F(Output, ConcurrentGroupsLeaveOneWholeGroup) {
    constexpr int WRITERS = 8;
    for (int round = 0; round < 10; ++round) {
        std::vector<pid_t> writers;
        for (int w = 0; w < WRITERS; ++w) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const std::string id = std::to_string(round) + "/" + std::to_string(w);
                const auto committed =
                    commit({{"x.sec", id}, {"x.txt", id}, {"x.b64", id}}, platform::Replace::Yes);
                ::_exit(committed ? 0 : 1);
            }
            writers.push_back(pid);
        }
        for (const pid_t pid : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(read("x.sec"), read("x.txt"));
        EXPECT_EQ(read("x.sec"), read("x.b64"));
        EXPECT_EQ(listing(), (std::set<std::string>{"x.b64", "x.sec", "x.txt"}));
    }
}

// A secret is 0600 whatever the umask; a public file follows the umask or keeps the mode of the
// file it replaces; a published one is at most 0644.
TEST_F(Output, Modes) {
    write("kept", "old");
    fs::permissions(dir_ / "kept", static_cast<fs::perms>(0750));
    struct Case {
        mode_t umask;
        platform::Access access;
        std::string name;
        mode_t mode;
    };
    const std::vector<Case> cases{
        {0, platform::Access::Secret, "s0", 0600},
        {0277, platform::Access::Secret, "s1", 0600},
        {027, platform::Access::Public, "p0", 0640},
        {0, platform::Access::Public, "kept", 0750},
        {0, platform::Access::Published, "k0", 0644},
        {077, platform::Access::Published, "k1", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mode_t previous = ::umask(c.umask);
        const auto committed = commit({{c.name, "content"}}, platform::Replace::Yes, c.access);
        ::umask(previous);
        ASSERT_TRUE(committed);
        struct stat status{};
        ASSERT_EQ(::stat(path(c.name).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
    }
}

// What may be a target: a regular file or nothing; never a device, FIFO, socket or directory,
// nor a link to one; and two targets are never one file.
TEST_F(Output, TargetsThatAreRefused) {
    write("regular", "x");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "directory");
    fs::create_symlink("/dev/null", dir_ / "to-null");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = path("socket");
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::vector<std::string> targets;
        std::string refusal;  // empty: accepted
    };
    const std::vector<Case> cases{
        {{path("regular"), path("missing"), path("dangling")}, ""},
        {{"/dev/null"}, "/dev/null is not a regular file"},
        {{path("fifo")}, path("fifo") + " is not a regular file"},
        {{path("socket")}, path("socket") + " is not a regular file"},
        {{path("to-null")}, path("to-null") + " is not a regular file"},
        {{path("directory")}, path("directory") + " is a directory"},
        {{path("k.txt"), dir_.string() + "/./k.txt"}, " are one file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.targets.front());
        const auto checked = program::check_output_targets(c.targets);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_NE(checked.error().find(c.refusal), std::string::npos) << checked.error();
        }
    }
    ::close(sock);
}

// The programs' outputs go through the same commit: quillgate-verify's --output copy and
// quillgate-sign's signature pair are synced before they are put in place.
TEST_F(Output, ProgramsSyncTheirOutputsBeforePlacingThem) {
    const std::string examples = QUILLGATE_EXAMPLES_DIR;
    const std::string key = examples + "/update.pub.txt";
    const std::string dest = path("installed.bin");
    const std::vector<std::string> verify_args{
        "quillgate-verify",          "--key-file", key, "--output", dest, examples + "/update.bin",
        examples + "/update.bin.sig"};
    std::vector<const char*> argv;
    for (const auto& arg : verify_args) argv.push_back(arg.c_str());
    ASSERT_EQ(verify::entry_point(argv), 0);
    expect_synced_before_placed({dest});
#ifdef QUILLGATE_TEST_SIGNING
    ASSERT_GE(::sodium_init(), 0);
    const std::string secret = path("key.sec");
    const std::string payload = path("payload.bin");
    write("payload.bin", "a payload");
    const std::vector<std::vector<std::string>> runs{
        {"quillgate-sign", "generate", "--unencrypted", "--secret-key", secret, "--public-key",
         path("key")},
        {"quillgate-sign", "sign", "--secret-key", secret, payload},
    };
    const std::vector<std::vector<std::string>> outputs{{secret, path("key.txt"), path("key.b64")},
                                                        {payload + ".sig", payload + ".sig.txt"}};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        test::recorded.clear();
        std::vector<const char*> args;
        for (const auto& arg : runs[i]) args.push_back(arg.c_str());
        ASSERT_EQ(sign_tool::run(args, {sign_detail::TEST_KDF_COST}), 0);
        expect_synced_before_placed(outputs[i]);
    }
#endif
}

}  // namespace
}  // namespace quillgate
