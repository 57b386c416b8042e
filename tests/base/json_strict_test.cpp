/*
 * Checks the strict JSON reader and the depth check used before writing. parse_json_strict must
 * accept exactly one well-formed document and refuse anything else with a reason that names the
 * kind of fault. nests_too_deep must refuse just the depths the reader would refuse, so whatever
 * passes it reads back. The reason must never echo the document's text. Numbers must keep their
 * kind.
 */
#include "base/json_strict.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(JsonStrict, AcceptsOneWholeDocument) {
    // White space around the value is allowed, and the same key may recur in different objects;
    // only a repeat inside one object counts as a duplicate.
    for (std::string text : {"{}", " [1, 2] \n", "{\"a\": {\"a\": 1}, \"b\": [{\"a\": 2}, {\"a\": 3}]}", "null", "\"caf\xC3\xA9\""}) {
        EXPECT_TRUE(parse_json_strict(text)) << text;
    }
}

TEST(JsonStrict, RefusesWhatIsNotExactlyOneValidDocument) {
    struct Case {
        std::string text;
        std::string kind;  // part of the reason
    };
    // The last case is one bracket past json_max_depth and never closed, yet it must report depth
    // rather than end of input, so depth is checked as the brackets are read.
    const Case cases[] = {
        {"", "unexpected end of input"},
        {"{\"a\": 1} x", "at byte"},
        {"{\"a\": 1, \"a\": 2}", "duplicate key"},
        {"[{\"k\": 1, \"k\": 1}]", "duplicate key"},
        {"\"\xC3\x28\"", "UTF-8"},
        {"{\"a\" 1}", "at byte"},
        {std::string(json_max_depth + 1, '['), "nesting deeper"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_json_strict(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_NE(parsed.error().message.find(c.kind), std::string::npos) << parsed.error().message;
    }
}

// What may be written is exactly what reads back: the depth the reader takes, and not one more.
TEST(JsonStrict, NestingThatIsWrittenReadsBack) {
    for (std::size_t depth : {std::size_t{1}, json_max_depth, json_max_depth + 1, 5 * json_max_depth}) {
        nlohmann::json value = nlohmann::json::object();
        // The loop wraps depth - 1 times around a bare {}, so the value nests exactly depth
        // objects; for example, depth 1 is {} alone and json_max_depth + 1 is one object too many.
        for (std::size_t level = 1; level < depth; ++level) value = nlohmann::json{{"a", std::move(value)}};
        const bool refused_on_write = nests_too_deep(value);
        EXPECT_EQ(refused_on_write, depth > json_max_depth) << depth;
        if (!refused_on_write) {
            EXPECT_TRUE(parse_json_strict(value.dump())) << depth;
        }
    }
    // A string full of bracket characters is one scalar at depth 1, not nesting, however long it
    // is.
    EXPECT_FALSE(nests_too_deep(nlohmann::json(std::string(5000, '['))));
}

TEST(JsonStrict, ReasonNeverQuotesTheContent) {
    // The message may point to where reading stopped but must carry none of the document's own
    // text.
    auto parsed = parse_json_strict("{\"diary\": \"my secret text\" oops}");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message.find("secret"), std::string::npos) << parsed.error().message;
    EXPECT_EQ(parsed.error().message.find("oops"), std::string::npos) << parsed.error().message;
}

TEST(JsonStrict, KeepsNumberKinds) {
    // The last number exceeds any 64-bit integer, so it must come back as a float rather than be
    // refused or wrapped.
    auto parsed = parse_json_strict("[5, -5, 5.0, 5e0, 99999999999999999999999]");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE((*parsed)[0].is_number_unsigned());
    EXPECT_TRUE((*parsed)[1].is_number_integer());
    EXPECT_TRUE((*parsed)[2].is_number_float());
    EXPECT_TRUE((*parsed)[3].is_number_float());
    EXPECT_TRUE((*parsed)[4].is_number_float()) << "beyond 64 bits is no integer";
}

}  // namespace
}  // namespace quorvane
