/*
 * Tests for RequestAskers, which keeps a bounded list of output ranges, each with the programs
 * (pid and creation time) that asked a request in it, and returns the askers whose range holds an
 * answer's offset. They also test programs_of_shell, which lists a shell's children, and
 * every_asker_ended, which tells whether an answer is late.
 */
#include <algorithm>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/sleeper.hpp"
#include "terminals/request_askers.hpp"

namespace quorvane {
namespace {

// Fixed values compared only by value; no process with these ids is started.
const TrackedProcess first_program{101, 1};
const TrackedProcess second_program{202, 2};

TEST(RequestAskers, AnAnswerFindsThePieceOfOutputHoldingItsRequest) {
    RequestAskers askers;
    askers.record(10, 20, {first_program});
    askers.record(25, 40, {first_program, second_program});
    askers.record(50, 60, {});

    struct Case {
        std::uint64_t answer_to;
        std::optional<std::vector<TrackedProcess>> found;
    };
    // Ranges include both ends: 20 is found and 21 is not. An empty vector is a request recorded
    // with no programs, unlike nullopt, which means no range holds the offset.
    const Case cases[] = {
        {9, std::nullopt},  // output before the first request
        {10, std::vector{first_program}},
        {20, std::vector{first_program}},
        {21, std::nullopt},  // a piece without requests
        {24, std::nullopt},
        {25, std::vector{first_program, second_program}},
        {40, std::vector{first_program, second_program}},
        {55, std::vector<TrackedProcess>{}},  // the shell's own request
        {61, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(askers.askers_of(c.answer_to), c.found) << c.answer_to;
}

// The view writes merged data events as one piece and marks an answer with the end of it, which
// can lie beyond the reader's piece that held the request.
TEST(RequestAskers, ThePiecesRangeRunsOnOverTheOutputAfterIt) {
    RequestAskers askers;
    askers.record(10, 20, {first_program});
    // extend moves only the newest range's end: after extend(30), offset 30 is found and 31 is
    // not.
    askers.extend(30);
    askers.extend(25);  // never shrinks
    EXPECT_EQ(askers.askers_of(30), std::vector{first_program});
    EXPECT_EQ(askers.askers_of(31), std::nullopt);
    // The gap left between ranges (31 to 39) stays unmatched after the later range is extended.
    askers.record(40, 50, {});
    askers.extend(70);
    EXPECT_EQ(askers.askers_of(35), std::nullopt) << "output read while no view was attached";
    EXPECT_EQ(askers.askers_of(70), std::vector<TrackedProcess>{}) << "the newest request's askers";

    // With no range recorded, extend has nothing to lengthen.
    RequestAskers none;
    none.extend(10);
    EXPECT_EQ(none.askers_of(10), std::nullopt);
}

TEST(RequestAskers, ForgetsTheOldestPiecesBeyondItsBound) {
    RequestAskers askers;
    // Records kept_pieces + 1 ranges, one more than the bound, so only the first one (5 to 10) is
    // forgotten.
    for (std::uint64_t piece = 0; piece <= RequestAskers::kept_pieces; ++piece) {
        askers.record(piece * 10 + 5, piece * 10 + 10, {first_program});
    }
    EXPECT_EQ(askers.askers_of(5), std::nullopt);
    EXPECT_EQ(askers.askers_of(15), std::vector{first_program});
    EXPECT_EQ(askers.askers_of(RequestAskers::kept_pieces * 10 + 5), std::vector{first_program});
}

using testing::Sleeper;

TrackedProcess tracked(const Sleeper& process) { return {process.pid(), process.created()}; }

TEST(RequestAskers, TheShellsProgramsAreItsChildren) {
    Sleeper child;
    ASSERT_TRUE(child.started());
    // The test process stands in for the shell, since the Sleeper is its child.
    auto programs = programs_of_shell(static_cast<std::uint32_t>(::getpid()));
    EXPECT_NE(std::find(programs.begin(), programs.end(), tracked(child)), programs.end());
}

TEST(RequestAskers, AnAnswerIsLateOnlyOnceEveryProgramThatAskedHasEnded) {
    Sleeper running;
    Sleeper ending;
    ASSERT_TRUE(running.started() && ending.started());
    const auto still_running = tracked(running);
    const auto ended = tracked(ending);

    EXPECT_FALSE(every_asker_ended({})) << "the shell's own request";
    EXPECT_FALSE(every_asker_ended({still_running}));
    ending.end();
    ending.wait_ended();
    // A process counts as ended even before it is reaped.
    EXPECT_TRUE(every_asker_ended({ended})) << "ended, not yet reaped";
    // One asker that still runs keeps the answer from being late.
    EXPECT_FALSE(every_asker_ended({ended, still_running}));
    ending.reap();
    EXPECT_TRUE(every_asker_ended({ended})) << "reaped";
    // The same id with another creation time is another process.
    EXPECT_TRUE(every_asker_ended({{still_running.pid, still_running.created + 1}}));
}

}  // namespace
}  // namespace quorvane
