#include "VeskCore/foundations/Json.hpp"

#include <gtest/gtest.h>

namespace vesk::json {
namespace {

TEST(Json, ParserRefusesNulBytesAndAnythingAfterThem) {
    using namespace std::string_literals;
    for (const std::string& text : {"6\0x"s, "{\"a\":1}\0{\"b\":2"s, "{\"a\":1}\0"s, "\"a\0b\""s, "\0"s, "[1,\0 2]"s})
        EXPECT_FALSE(parse(text).ok()) << testing::PrintToString(text);
    auto escaped = parse(R"("a\u0000b")");
    ASSERT_TRUE(escaped.ok());
    EXPECT_EQ(*escaped->asString(), "a\0b"s);
}

}  // namespace
}  // namespace vesk::json
