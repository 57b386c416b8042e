/*
 * Runs a forked program that starts a SessionWatchdog and two ProcessSessions, narrows the watch
 * to one of them, and is then killed; the test checks that only the still-watched session's leader
 * and member end with it.
 */
#include "platform/session_watchdog.hpp"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/process_session.hpp"

namespace quorvane {
namespace {

// Pids of one session's leader and member, sent raw through the pipe from the program to the test.
struct Reported {
    pid_t leader;
    pid_t member;
};

// A program that starts the watchdog and two sessions as its terminals would, tells the
// watchdog of both and then of the first only, reports the sessions and waits to be killed.
pid_t start_program(int report) {
    pid_t program = ::fork();
    if (program != 0) return program;
    auto watchdog = SessionWatchdog::start();
    if (!watchdog) ::_exit(1);
    // These are never deleted: the program's only end is the kill while it waits in pause.
    auto* kept = new testing::ProcessSession();
    auto* dropped = new testing::ProcessSession();
    const SessionLeader kept_leader{kept->id(), process_creation_time(kept->id()).value_or(0)};
    const SessionLeader dropped_leader{dropped->id(), process_creation_time(dropped->id()).value_or(0)};
    // The second call names only kept, and the test expects dropped to outlive the kill, so each
    // watch replaces the earlier set.
    if (!watchdog->watch({kept_leader, dropped_leader}) || !watchdog->watch({kept_leader})) ::_exit(2);
    const Reported sessions[2] = {{kept->leader(), kept->member()}, {dropped->leader(), dropped->member()}};
    if (::write(report, sessions, sizeof sessions) != sizeof sessions) ::_exit(3);
    for (;;) ::pause();
}

TEST(SessionWatchdog, AKilledProgramTakesItsWatchedSessionsWithIt) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t program = start_program(report[1]);
    ASSERT_GT(program, 0);
    ::close(report[1]);
    Reported sessions[2] = {};
    ASSERT_EQ(::read(report[0], sessions, sizeof sessions), static_cast<ssize_t>(sizeof sessions)) << "the program did not start";
    ::close(report[0]);
    const auto [kept, dropped] = sessions;

    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    EXPECT_TRUE(testing::wait_until_ended(kept.leader)) << "the watched shell runs on";
    EXPECT_TRUE(testing::wait_until_ended(kept.member)) << "the watched shell's background job runs on";
    EXPECT_FALSE(testing::process_ended(dropped.leader)) << "a session no longer watched is not the watchdog's";
    EXPECT_FALSE(testing::process_ended(dropped.member));
    // Whatever still runs is killed, so a failed check leaves no process behind.
    for (pid_t left : {dropped.member, dropped.leader, kept.member, kept.leader}) {
        if (!testing::process_ended(left)) ::kill(left, SIGKILL);
    }
}

}  // namespace
}  // namespace quorvane
