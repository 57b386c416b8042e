#include "terminals/screen_state.hpp"
#include "terminals/term_buf.hpp"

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

// The screen left behind while a view followed the output catches up from the kept output.
TEST(ScreenState, CatchesUpFromTheKeptOutputWithoutAnsweringIt) {
    struct Case {
        const char* name;
        std::size_t kept;                  // what the buffer keeps
        std::vector<std::string> missed;   // output the screen did not follow, as appended
        std::string answer;                // to a query after the catch-up
    };
    const std::vector<Case> cases = {
        {"the cursor moved meanwhile", 1024, {"\x1b[5;7Hxy"}, "\x1b[5;9R"},
        {"a query meanwhile was the view's to answer", 1024, {"ab\x1b[6n", "c"}, "\x1b[1;4R"},
        // Had it all been kept, row 21; only "0H", a new line and "abcd" are.
        {"output no longer kept: afresh from the oldest kept byte", 8, {"\x1b[20;20H", "\r\nabcd"}, "\x1b[2;5R"},
        // Kept: the last byte of a wide character, then "ab": the stray byte is not drawn.
        {"past the tail of a character whose start went", 3, {"\xe6\x97\xa5", "ab"}, "\x1b[1;3R"},
    };
    for (const auto& c : cases) {
        ScreenState screen({80, 24});
        TermBuf buffer(c.kept);
        for (const auto& piece : c.missed) buffer.append(piece);
        screen.catch_up(buffer, buffer.total());
        EXPECT_EQ(screen.followed(), buffer.total()) << c.name;
        EXPECT_EQ(screen.follow("\x1b[6n"), c.answer) << c.name;
    }
}

TEST(ScreenState, CatchesUpOnlyToWhereItIsAskedTo) {
    ScreenState screen({80, 24});
    TermBuf buffer;
    (void)screen.follow("ab");
    buffer.append("ab");
    // The reader has appended its new piece "de" after "c", which the screen missed.
    buffer.append("c");
    buffer.append("de\x1b[6n");
    screen.catch_up(buffer, 3);
    EXPECT_EQ(screen.follow("de\x1b[6n"), "\x1b[1;6R");
    // Caught up already: nothing is followed twice.
    screen.catch_up(buffer, buffer.total());
    EXPECT_EQ(screen.follow("\x1b[6n"), "\x1b[1;6R");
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
