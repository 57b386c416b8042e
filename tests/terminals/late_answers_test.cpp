// The view's answers to a program's requests, marked with the output they answer: one that comes
// after the asking program ended is not typed at the shell; every other one is delivered.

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

// The quotes keep the terminal's echo of a typed line from matching what its command prints.
TEST_F(LateAnswerTest, AnAnswerAfterTheAskingProgramEndedIsDropped) {
    auto id = spawn();
    attach(id);
    // A program of the shell asks and ends without waiting for the answer; the shell reads a line.
    type(id, "sh -c 'printf \"\\033[c\"; sleep 0.3'; echo \"wai\"\"ting\"; read line; echo \"got=$line=\"\n");
    auto asked = end_of_request(id, "\x1b[c");
    ASSERT_TRUE(output_shows(id, "waiting"));
    answer(id, "late-answer", asked);
    type(id, "typed\n");
    EXPECT_TRUE(output_shows(id, "got=typed=")) << data_of(h.shell().events.events(), id);
}

TEST_F(LateAnswerTest, AnAnswerWhileTheAskingProgramRunsIsDelivered) {
    auto id = spawn();
    attach(id);
    type(id, "sh -c 'printf \"\\033[c\"; read a; echo \"got=$a=\"'\n");
    answer(id, "in-time\n", end_of_request(id, "\x1b[c"));
    EXPECT_TRUE(output_shows(id, "got=in-time=")) << data_of(h.shell().events.events(), id);
}

TEST_F(LateAnswerTest, TheShellsOwnRequestIsAnswered) {
    auto id = spawn();
    attach(id);
    // printf and read are the shell's own: nothing runs while it waits.
    type(id, "printf '\\033[c'; read a; echo \"got=$a=\"\n");
    answer(id, "to-the-shell\n", end_of_request(id, "\x1b[c"));
    EXPECT_TRUE(output_shows(id, "got=to-the-shell=")) << data_of(h.shell().events.events(), id);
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
