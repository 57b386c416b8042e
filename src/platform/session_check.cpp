#include "platform/session_check.hpp"

namespace quorvane {

std::optional<SessionMembers> session_members_from(SessionLeader leader, std::optional<std::uint64_t> holder_created,
                                                   WhenLeaderGone when_gone, std::uint64_t boot) {
    if (leader.pid == 0 || leader.created == 0 || leader.created < boot) return std::nullopt;
    if (holder_created) {
        // The leader itself: everything in its session is its own. Any other holder means the id
        // was given to another process, and with it maybe the session id.
        if (*holder_created == leader.created) return SessionMembers{};
        return std::nullopt;
    }
    // Whatever the session holds was started after its leader: a process joins a session only
    // by being forked inside it.
    switch (when_gone) {
    case WhenLeaderGone::leave_alone:
        return std::nullopt;
    case WhenLeaderGone::end_the_rest:
        return SessionMembers{leader.created, false};
    case WhenLeaderGone::end_if_marked:
        // Once the recorded session has emptied, its id is free: a later process given the id can
        // lead a session of the same number and leave it (a daemon's double fork), and everything
        // in that session was started after the recorded leader too. So the creation time alone
        // can't tell the two apart; the mark can, and the two never meet: the id stays taken while
        // any process of the recorded session lives, so a session found holding one marked process
        // holds only the recorded session's processes.
        return SessionMembers{leader.created, true};
    }
    return std::nullopt;
}

}  // namespace quorvane
