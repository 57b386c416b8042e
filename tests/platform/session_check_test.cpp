#include "platform/session_check.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(SessionCheck, OnlyASessionItsLeaderVouchesForIsEnded) {
    constexpr std::uint64_t boot = 1000;
    constexpr SessionLeader shell{4242, 5000};
    using enum WhenLeaderGone;
    struct Case {
        const char* what;
        SessionLeader leader;
        std::optional<std::uint64_t> holder;
        WhenLeaderGone when_gone;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"the leader still runs: its whole session", shell, 5000, leave_alone, 0},
        {"the leader still runs, whatever the caller knows", shell, 5000, end_the_rest, 0},
        {"the id was given to another process", shell, 7000, end_the_rest, std::nullopt},
        {"the leader is gone and nothing vouches for the id", shell, std::nullopt, leave_alone, std::nullopt},
        {"the leader ended moments ago: what it started", shell, std::nullopt, end_the_rest, 5000},
        {"a record of an earlier boot", SessionLeader{4242, 900}, 900, end_the_rest, std::nullopt},
        {"a record without a creation time", SessionLeader{4242, 0}, 0, end_the_rest, std::nullopt},
        {"no process id", SessionLeader{0, 5000}, 5000, end_the_rest, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(session_members_from(c.leader, c.holder, c.when_gone, boot), c.expected) << c.what;
}

}  // namespace
}  // namespace quorvane
