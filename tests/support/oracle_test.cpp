// The reference models that other tests lean on, at the cases where a model would be easy to get
// wrong.
#include "support/oracle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillgate::test {
namespace {

TEST(ReferenceLines, CutsAfterEachLineFeedAndKeepsAnUnendedLastLine) {
    using Lines = std::vector<std::string_view>;
    const std::pair<std::string_view, Lines> cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},  // no final line feed: the last piece is a line
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\n", {"a\r"}},
        {"a\rb", {"a\rb"}},
        {"\n\n", {"", ""}},
    };
    for (const auto& [text, lines] : cases) {
        EXPECT_EQ(reference_lines(text), lines) << '"' << text << '"';
    }
}

TEST(ReferenceBase64, DecodesOnlyTheCanonicalText) {
    EXPECT_EQ(reference_base64_decode("Zm9vYg=="), std::vector<std::uint8_t>({'f', 'o', 'o', 'b'}));
    EXPECT_EQ(reference_base64_decode(""), std::vector<std::uint8_t>());
    for (const std::string_view refused : {"Zm9vYh==", "Zm9vYg=", "Zm9vYg", "Zm9v\n", "Zg==="}) {
        EXPECT_EQ(reference_base64_decode(refused), std::nullopt) << refused;
    }
    EXPECT_EQ(base64_encode(std::string_view("foob")), "Zm9vYg==");
}

}  // namespace
}  // namespace quillgate::test
