// The secret key file's text is wiped on every way out of the program's reading of it, an
// allocation failure included: each allocation of a run is made to fail in turn, and no block
// given back to the heap may still hold the text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quillgate/sign.hpp"
#include "sign/secret_key_state.hpp"
#include "sign/tool.hpp"
#include "support/failing_allocator.hpp"

namespace quillgate {
namespace {

namespace fs = std::filesystem;
namespace allocator = test::failing_allocator;

// Standard error goes to /dev/null while the runs report their failures.
class QuietStandardError {
public:
    QuietStandardError() : saved_(::dup(2)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 2);
        ::close(null);
    }
    ~QuietStandardError() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_;
};

TEST(SecretWipe, KeyFileTextIsWipedWhenAllocationFails) {
    std::string pattern = (fs::temp_directory_path() / "quillgate-wipe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const std::string key_path = (dir / "key.sec").string();
    const std::string payload_path = (dir / "payload.bin").string();
    std::string marker;
    {
        auto key = SecretKey::generate();
        ASSERT_TRUE(key);
        const auto text = key->encode_unencrypted("wipe test");
        ASSERT_TRUE(text);
        const std::string_view file = text->text();
        marker = std::string(file.substr(file.find('\n') + 1, 40));
        // Longer than any secret key file: the reading stops at its bound and reports it, with
        // the text read so far in memory.
        std::ofstream(key_path, std::ios::binary) << file << std::string(70'000, '\n');
    }
    fs::permissions(key_path, fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(payload_path) << "payload";

    std::vector<std::string> args{"quillgate-sign", "sign", "--secret-key", key_path, payload_path};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const sign_tool::ToolSettings settings{sign_detail::TEST_KDF_COST};

    std::size_t runs = 0;
    const QuietStandardError quiet;
    for (std::size_t failing = 0;; ++failing) {
        ++runs;
        allocator::watch_freed(marker);
        allocator::arm(failing);
        const int status =
            sign_tool::main_with(static_cast<int>(args.size()), argv.data(), settings);
        const std::size_t seen = allocator::seen();
        allocator::disarm();
        EXPECT_NE(status, 0) << failing;
        EXPECT_FALSE(allocator::freed_holding())
            << "allocation " << failing << " failed, and the key file's text went back unwiped";
        if (seen <= failing) break;  // the run made no more allocations
    }
    // The walk reached past the reading of the file (its buffer, then the failure's message).
    EXPECT_GT(runs, 3U);
    allocator::watch_freed({});
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quillgate
