/*
 * Checks the test code's own JSON reader and hex converters, both on values they must return and
 * on malformed input they must refuse with std::runtime_error.
 */
#include "support/json.hpp"

#include <gtest/gtest.h>

namespace quillgate::test {
namespace {

TEST(Json, ReadsNestedValuesAndRejectsUnknownKeys) {
    const Json v = Json::parse(R"({"a": [1, "x\u00e9", true, null], "b": {"c": "d"}})");
    EXPECT_EQ(v["a"][0].as_int(), 1);
    EXPECT_EQ(v["a"][1].as_string(), "x\xc3\xa9");
    EXPECT_TRUE(v["a"][2].as_bool());
    EXPECT_TRUE(v["a"][3].is_null());
    EXPECT_EQ(v["b"]["c"].as_string(), "d");
    EXPECT_NO_THROW(v.require_only_keys({"a", "b"}));
    EXPECT_THROW(v.require_only_keys({"a"}), std::runtime_error);
    EXPECT_THROW(Json::parse("[1,"), std::runtime_error);
}

TEST(Hex, RoundTrips) {
    EXPECT_EQ(to_hex(from_hex("00ff10Ab")), "00ff10ab");
    EXPECT_THROW(from_hex("abc"), std::runtime_error);
}

}  // namespace
}  // namespace quillgate::test
