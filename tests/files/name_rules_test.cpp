/*
 * Checks that validate_name applies its rules in a fixed order and reports only the first one
 * broken, with an empty expected message meaning the name is accepted.
 */
#include "files/name_rules.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Builds a name from count copies of a piece. With "é", which takes two UTF-8 bytes, 255 copies
// are 510 bytes yet still valid, which shows that the limit counts characters, not bytes.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(ValidateName, FirstBrokenRuleGivesTheMessage) {
    struct Case {
        std::string name;
        std::string message;  // empty: the name is valid
    };
    const Case cases[] = {
        {"notes.txt", ""},
        {" leading space", ""},
        {"rub\x7Fout", ""},
        {".hidden", ""},
        {"...x", ""},
        {"CONSOLE", ""},
        {"COM0", ""},
        {"COM10", ""},
        {"xCON", ""},
        {" CON", ""},
        {repeated("a", 255), ""},
        {repeated("\u00E9", 255), ""},
        {"", "The name can't be empty."},
        {"   ", "The name can't be empty."},
        {"\t\u3000\u00A0", "The name can't be empty."},
        {repeated("a", 256), "The name can have at most 255 characters."},
        {repeated("\u00E9", 256), "The name can have at most 255 characters."},
        {"a\"b", "A name can't contain \"\"\"."},
        {"a*b", "A name can't contain \"*\"."},
        {"a/b", "A name can't contain \"/\"."},
        {"a:b", "A name can't contain \":\"."},
        {"a<b", "A name can't contain \"<\"."},
        {"a>b", "A name can't contain \">\"."},
        {"a?b", "A name can't contain \"?\"."},
        {"a\\b", "A name can't contain \"\\\"."},
        {"a|b", "A name can't contain \"|\"."},
        {"a\tb", "A name can't contain control characters."},
        {std::string("a\0b", 3), "A name can't contain control characters."},
        {"a\x1F", "A name can't contain control characters."},
        // The characters are checked in order: whichever comes first decides.
        {"a\t:", "A name can't contain control characters."},
        {"a:\t", "A name can't contain \":\"."},
        {"bad:.", "A name can't contain \":\"."},
        {"name.", "A name can't end with a dot or a space."},
        {"name ", "A name can't end with a dot or a space."},
        {"CON.", "A name can't end with a dot or a space."},
        {"CON", "\"CON\" is reserved by Windows."},
        {"con.txt", "\"con\" is reserved by Windows."},
        {"Con .log", "\"Con\" is reserved by Windows."},
        {"CON\u00A0.txt", "\"CON\" is reserved by Windows."},
        {"lpt9", "\"lpt9\" is reserved by Windows."},
        {"nUl.tar.gz", "\"nUl\" is reserved by Windows."},
        {"Aux", "\"Aux\" is reserved by Windows."},
        {"prn.x", "\"prn\" is reserved by Windows."},
        {"com1", "\"com1\" is reserved by Windows."},
    };
    for (const auto& c : cases) {
        auto result = validate_name(c.name);
        if (c.message.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        } else {
            // ASSERT rather than EXPECT, so that a name wrongly accepted does not go on to read an
            // error that is not there.
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, c.message) << c.name;
        }
    }
}

}  // namespace
}  // namespace quorvane
