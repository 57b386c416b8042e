#include "terminals/screen_state.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(ScreenState, AnswersCursorQueriesWithThePlaceTheOutputLeftTheCursorAt) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // output, in the pieces it arrives in
        std::string answers;              // what the last piece answers
        PtySize size = {80, 24};
    };
    const std::vector<Case> cases = {
        {"at the start", {"\x1b[6n"}, "\x1b[1;1R"},
        {"after text", {"abc\x1b[6n"}, "\x1b[1;4R"},
        {"the DEC form", {"\r\n\r\nxy\x1b[?6n"}, "\x1b[?3;3R"},
        {"after a move", {"\x1b[10;20H\x1b[6n"}, "\x1b[10;20R"},
        {"a wide character takes two columns", {"\xe6\x97\xa5\x1b[6n"}, "\x1b[1;3R"},
        {"two queries, in order", {"\x1b[6nab\x1b[6n"}, "\x1b[1;1R\x1b[1;3R"},
        {"a query split between pieces", {"ab\x1b[", "6n"}, "\x1b[1;3R"},
        {"a character split between pieces", {"\xe6\x97", "\xa5\x1b[6n"}, "\x1b[1;3R"},
        {"a move beyond the screen stops at its edge", {"\x1b[99;99H\x1b[6n"}, "\x1b[5;10R", {10, 5}},
        {"text wraps at the right edge", {"0123456789ab\x1b[6n"}, "\x1b[2;3R", {10, 5}},
        {"other queries are the view's", {"\x1b[c\x1b[>c\x1b[5n\x1b]11;?\x07\x1b[?1$p"}, ""},
        {"no query, no answer", {"plain text\r\n"}, ""},
    };
    for (const auto& c : cases) {
        ScreenState screen(c.size);
        std::string answers;
        for (const auto& piece : c.pieces) answers = screen.follow(piece);
        EXPECT_EQ(answers, c.answers) << c.name;
    }
}

TEST(ScreenState, FollowsSizeChanges) {
    ScreenState screen({80, 24});
    EXPECT_EQ(screen.follow("\x1b[30;100H\x1b[6n"), "\x1b[24;80R");
    screen.resize({120, 40});
    EXPECT_EQ(screen.follow("\x1b[30;100H\x1b[6n"), "\x1b[30;100R");
    screen.resize({20, 10});
    EXPECT_EQ(screen.follow("\x1b[6n"), "\x1b[10;20R");
}

}  // namespace
}  // namespace quorvane
