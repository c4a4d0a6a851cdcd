// The driver's pieces that can be tested in the process. Its runs, through the built executable,
// are in end_to_end_test.cpp.
#include "bin/driver.hpp"
#include "program/text.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace quillgate::tool {
namespace {

TEST(PayloadName, IsTheLastOrdinaryComponent) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"update.bin", "update.bin"},
        {"dist/update.bin", "update.bin"},
        {"./update.bin", "update.bin"},
        {"dist/update.bin/.", "update.bin"},
        {"dist/update.bin/", "update.bin"},
        {"/srv//dist/./update.bin//", "update.bin"},
        {"/update.bin", "update.bin"},
        {"dist/../update.bin", "update.bin"},
        {".hidden", ".hidden"},
        {"...", "..."},
        {"dist/..", "payload"},
        {"..", "payload"},
        {"/", "payload"},
        {"//", "payload"},
        {".", "payload"},
        {"./", "payload"},
        {"/.", "payload"},
        {"", "payload"},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(program::payload_name(path), name) << '"' << path << '"';
    }
}

}  // namespace
}  // namespace quillgate::tool
