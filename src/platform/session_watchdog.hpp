#pragma once
// What the terminals started ends with the program, however the program ends, even by SIGKILL:
// a small process of its own, the watchdog, is told which terminal sessions are live and ends
// every process of them once the program is gone.

#include <vector>

#include "platform/error.hpp"
#include "platform/session_check.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane {

class SessionWatchdog {
public:
    // Starts the watchdog as a copy of this process, from the program's first thread, before the
    // program starts threads of its own: the copy has only that thread, and it uses nothing but
    // the C library (whose allocator stays usable in a copy) and the system, never a lock that
    // another thread of ours might have held. (The web engine's libraries start a thread of their
    // own as they load; the copy never calls into them.)
    static Result<SessionWatchdog> start();

    // Tells the watchdog the sessions that are live now; the list replaces the one before.
    Result<> watch(const std::vector<SessionLeader>& sessions) const;

private:
    explicit SessionWatchdog(UniqueFd connection) : m_connection(std::move(connection)) {}
    UniqueFd m_connection;
};

}  // namespace quorvane
