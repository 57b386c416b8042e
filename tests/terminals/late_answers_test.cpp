// The view's answers to a program's requests, marked with the output they answer: one that comes
// after the asking program ended, or stopped reading raw input, is not typed at the shell; every
// other one is delivered.

#include <gtest/gtest.h>

#include "terminal_fixture.hpp"

namespace quorvane {
namespace {

using namespace terminal_tests;

class LateAnswerTest : public TerminalTest {
protected:
    // The end offset of the data event that carried this request: what the view marks its answer with.
    std::uint64_t end_of_request(const std::string& id, const std::string& request) {
        std::optional<std::uint64_t> end;
        h.shell().events.wait_for_all(
            [&](const auto& events) {
                for (const auto& e : events) {
                    if (e.name != "terminal://data" || e.payload["id"] != id) continue;
                    if (e.payload["data"].template get<std::string>().find(request) == std::string::npos) continue;
                    end = e.payload["end"].template get<std::uint64_t>();
                    return true;
                }
                return false;
            },
            event_timeout);
        EXPECT_TRUE(end) << "the request never came: " << data_of(h.shell().events.events(), id);
        return end.value_or(0);
    }

    void answer(const std::string& id, const std::string& text, std::uint64_t answer_to) {
        auto answered = h.call("terminal_write", {{"id", id}, {"data", text}, {"answerTo", answer_to}});
        EXPECT_TRUE(answered) << error_of(answered);
    }
};

// A program of the shell asks and reads no answer; then the shell reads five raw bytes, as a line
// editor does at its prompt. The answer comes once the program has ended, or while it still runs
// but has gone back to line mode. The quotes keep the terminal's echo of the typed line from
// matching what its command prints.
TEST_F(LateAnswerTest, AnAnswerNoProgramReadsIsNotTypedAtTheShell) {
    struct Case {
        const char* name;
        const char* program;
        bool answer_after_its_end;
        // The answer is marked with the end of the data event holding this text: a later one
        // when the view wrote merged events as one piece.
        const char* marked_at = "\x1b[c";
    };
    const Case cases[] = {
        {"the program ended", "sh -c 'printf \"\\033[c\"; sleep 0.3'", true},
        {"the program is in line mode", "sh -c 'printf \"\\033[c\"; sleep 1'", false},
        {"the mark lies in output after the request", "sh -c 'printf \"\\033[c\"; sleep 0.2; printf \"lat\"\"er\"; sleep 0.3'", true,
         "later"},
    };
    for (const auto& c : cases) {
        auto id = spawn();
        attach(id);
        type(id, fmt::format("{}; echo \"wai\"\"ting\"; stty raw -echo; a=$(head -c 5); stty sane; echo \"got=$a=\"\n", c.program));
        auto asked = end_of_request(id, c.marked_at);
        if (c.answer_after_its_end) {
            ASSERT_TRUE(output_shows(id, "waiting")) << c.name;
        }
        answer(id, "unread-answer", asked);
        ASSERT_TRUE(output_shows(id, "waiting")) << c.name;
        type(id, "typed");
        EXPECT_TRUE(output_shows(id, "got=typed=")) << c.name << ": " << data_of(h.shell().events.events(), id);
    }
}

// Answers that their asker reads: a program of the shell reading raw input, and the shell itself
// (printf and read are its own: nothing runs while it waits).
TEST_F(LateAnswerTest, AnAnswerItsAskerReadsIsDelivered) {
    struct Case {
        const char* name;
        const char* command;
        const char* answer;
        const char* shown;
    };
    const Case cases[] = {
        {"a program reading raw input", "sh -c 'stty raw -echo; printf \"\\033[c\"; a=$(head -c 7); stty sane; echo \"got=$a=\"'\n", "in-time",
         "got=in-time="},
        {"the shell", "printf '\\033[c'; read a; echo \"got=$a=\"\n", "to-the-shell\n", "got=to-the-shell="},
    };
    for (const auto& c : cases) {
        auto id = spawn();
        attach(id);
        type(id, c.command);
        answer(id, c.answer, end_of_request(id, "\x1b[c"));
        EXPECT_TRUE(output_shows(id, c.shown)) << c.name << ": " << data_of(h.shell().events.events(), id);
    }
}

TEST_F(LateAnswerTest, AnAnswerToOutputWithoutARequestIsDelivered) {
    auto id = spawn();
    auto attached = attach(id);
    type(id, "read a; echo \"got=$a=\"\n");
    answer(id, "unknown\n", attached["end"].get<std::uint64_t>());
    EXPECT_TRUE(output_shows(id, "got=unknown=")) << data_of(h.shell().events.events(), id);
}

TEST_F(LateAnswerTest, TheMarkIsReadLikeEveryArgument) {
    auto id = spawn();
    const std::pair<json, std::string> refusals[] = {
        {"12", "a string"},
        {-1, "integer -1"},
        {1.5, "floating-point number 1.5"},
        {json::array({12}), "a list"},
    };
    for (const auto& [mark, found] : refusals) {
        EXPECT_EQ(error_of(h.call("terminal_write", {{"id", id}, {"data", "x"}, {"answerTo", mark}})),
                  "Argument \"answerTo\" of command terminal_write could not be read: found " + found +
                      ", expected an integer from 0 to 18446744073709551615.");
    }
    // Null is no mark: the input of a page that marks nothing.
    EXPECT_TRUE(h.call("terminal_write", {{"id", id}, {"data", ""}, {"answerTo", nullptr}}));
}

}  // namespace
}  // namespace quorvane
