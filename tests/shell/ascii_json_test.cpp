// Answers cross to the page in ASCII alone: every other character becomes a \u escape, and the
// JSON value stays the same.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/ascii_json.hpp"

namespace quorvane {
namespace {

// One case: the input JSON text and the exact ASCII text that ascii_json must return for it.
struct AsciiCase {
    const char* what;
    std::string json;
    std::string expected;
};

class AsciiJsonTest : public ::testing::TestWithParam<AsciiCase> {};

TEST_P(AsciiJsonTest, EscapesAllButAsciiAndKeepsTheValue) {
    const auto& [what, json, expected] = GetParam();
    SCOPED_TRACE(what);
    const std::string ascii = ascii_json(json);
    EXPECT_EQ(ascii, expected);
    // Every byte must be below 0x80, beyond matching the expected text.
    for (const char c : ascii) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    // Parsed without exceptions and with comments allowed. Input that isn't JSON, such as the case
    // cut short at the end, is discarded, and only the exact text is checked.
    auto original = nlohmann::json::parse(json, nullptr, false, true);
    if (!original.is_discarded()) {
        EXPECT_EQ(nlohmann::json::parse(ascii), original);
    }
}

// Cases are named by index because their descriptions hold spaces, which test names can't.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiJsonTest,
    ::testing::Values(AsciiCase{"ASCII stays as it is", R"({"a":"b \"c\" \\u00e9"})", R"({"a":"b \"c\" \\u00e9"})"},
                      AsciiCase{"two-byte characters", "[\"h\xc3\xa9llo w\xc3\xb6rld\"]", R"(["h\u00e9llo w\u00f6rld"])"},
                      AsciiCase{"three-byte characters after a long ASCII run", "\"0123456789abcdef \xe2\x80\x94 \xe4\xb8\xad\"",
                                R"("0123456789abcdef \u2014 \u4e2d")"},
                      AsciiCase{"beyond the first plane, as a surrogate pair", "\"\xf0\x9f\x98\x80\"", R"("\ud83d\ude00")"},
                      AsciiCase{"an ill-formed byte becomes U+FFFD", "\"a\xff" "b\"", R"("a\ufffdb")"},
                      AsciiCase{"a sequence cut short at the end", "\"\xe2\x80", "\"\\ufffd"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace quorvane
