/*
 * Checks, case by case, which members of a recorded session session_members_from lets be ended,
 * given the leader's pid and creation time, the creation time of whatever process now holds that
 * pid, the caller's choice for a gone leader, and the boot time.
 */
#include "platform/session_check.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(SessionCheck, OnlyASessionItsLeaderOrItsMarkVouchesForIsEnded) {
    constexpr std::uint64_t boot = 1000;
    constexpr SessionLeader shell{4242, 5000};
    using enum WhenLeaderGone;
    constexpr SessionMembers whole{0, false};
    struct Case {
        const char* what;
        SessionLeader leader;
        std::optional<std::uint64_t> holder;
        WhenLeaderGone when_gone;
        std::optional<SessionMembers> expected;
    };
    // A holder equal to the leader's time gives the whole session whatever the choice, and a
    // different holder gives nothing. With no holder, leave_alone gives nothing, end_the_rest
    // gives the members started from the leader's time, and end_if_marked gives the same with the
    // mark flag set.
    const Case cases[] = {
        {"the leader still runs: its whole session", shell, 5000, leave_alone, whole},
        {"the leader still runs, whatever the caller knows", shell, 5000, end_the_rest, whole},
        {"the leader still runs, no mark needed", shell, 5000, end_if_marked, whole},
        {"the id was given to another process", shell, 7000, end_the_rest, std::nullopt},
        {"the id was given to another process, marked or not", shell, 7000, end_if_marked, std::nullopt},
        {"the leader is gone and nothing vouches for the id", shell, std::nullopt, leave_alone, std::nullopt},
        {"the leader ended moments ago: what it started", shell, std::nullopt, end_the_rest, SessionMembers{5000, false}},
        {"the leader is long gone: what it started, if marked", shell, std::nullopt, end_if_marked, SessionMembers{5000, true}},
        {"a record of an earlier boot", SessionLeader{4242, 900}, 900, end_the_rest, std::nullopt},
        {"a record of an earlier boot, leader gone", SessionLeader{4242, 900}, std::nullopt, end_if_marked, std::nullopt},
        {"a record without a creation time", SessionLeader{4242, 0}, 0, end_the_rest, std::nullopt},
        {"no process id", SessionLeader{0, 5000}, 5000, end_the_rest, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(session_members_from(c.leader, c.holder, c.when_gone, boot), c.expected) << c.what;
}

}  // namespace
}  // namespace quorvane
