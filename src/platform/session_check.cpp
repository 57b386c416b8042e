#include "platform/session_check.hpp"

namespace quorvane {

std::optional<std::uint64_t> session_members_from(SessionLeader leader, std::optional<std::uint64_t> holder_created,
                                                  WhenLeaderGone when_gone, std::uint64_t boot) {
    if (leader.pid == 0 || leader.created == 0 || leader.created < boot) return std::nullopt;
    if (holder_created) {
        // The leader itself: everything in its session is its own. Any other holder means the id
        // was given to another process, and with it maybe the session id.
        if (*holder_created == leader.created) return std::uint64_t{0};
        return std::nullopt;
    }
    if (when_gone == WhenLeaderGone::leave_alone) return std::nullopt;
    // Whatever the session holds was started after its leader.
    return leader.created;
}

}  // namespace quorvane
