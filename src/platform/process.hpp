#pragma once
// Other processes, named by process id. A process is only ever signalled through a handle that
// was opened before its creation time was checked, so a reused process id is never hit.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/session_check.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane {

// A process's creation time as an absolute count of 100-nanosecond units since 1 January 1601 UTC,
// so that a value recorded during an earlier boot can never equal one of this boot.
std::optional<std::uint64_t> process_creation_time(std::uint32_t pid);

// Whether the process with this id and creation time still runs: false once it has ended, even
// while it waits to be reaped, and when its id now names another process.
bool process_running(std::uint32_t pid, std::uint64_t created);

// A handle on one process that stays bound to it even after its id is reused.
class ProcessHandle {
public:
    // Fails when the process does not exist or may not be opened.
    static Result<ProcessHandle> open(std::uint32_t pid);

    std::uint32_t pid() const { return m_pid; }

    // The creation time of the process behind the handle, none when it can't be read or the
    // process is gone.
    std::optional<std::uint64_t> creation_time() const;

    // Whether the environment the process started with holds this entry ("NAME=value"); false
    // when it can't be read or the process is gone.
    bool environment_holds(std::string_view entry) const;

    // Ends the process at once.
    Result<> kill() const;

    // Releases the handle, reporting a failed close.
    Result<> close();

private:
    ProcessHandle(std::uint32_t pid, UniqueFd fd) : m_pid(pid), m_fd(std::move(fd)) {}
    std::uint32_t m_pid = 0;
    UniqueFd m_fd;
};

// Waits until the process behind a process handle (as a spawn gives it) ends, and reaps it.
// Answers its exit code, or 128 + N for a death by signal N.
Result<std::uint32_t> wait_for_exit(int process_handle);

// Waits until the process ends, as wait_for_exit, but leaves it to be reaped: until then its
// id can't be given to another process, so what is done by that id meanwhile can't hit a
// stranger.
Result<std::uint32_t> wait_until_exited(int process_handle);

// Ends every process of a session: what a terminal's shell started goes with it. Answers how
// many were ended. Only for the session of a leader that the caller has not reaped yet: its id
// then names no other session.
int end_session(std::uint32_t session_id);

// Ends one process through its handle: ProcessHandle::kill, unless a test puts a failing one in
// its place.
using ProcessKill = std::function<Result<>(const ProcessHandle&)>;

inline Result<> kill_process(const ProcessHandle& process) { return process.kill(); }

// A process that was to be ended and could not be, and why.
struct KillFailure {
    std::uint32_t pid = 0;
    Error error;
};

// What ending a session did: how many processes ended, and each one that refused (a program run
// as another user, such as sudo, may not be signalled), once.
struct SessionEnding {
    int ended = 0;
    std::vector<KillFailure> failures;
};

// Ends every process of a session recorded earlier, as far as session_members_from allows:
// nothing when the leader's id now names another process or a session of another boot, nor,
// where the leader is gone and the rule asks for it, when no process of the session carries
// `mark` (an environment entry, "NAME=value") that every process of the recorded session
// inherited. Never our own session.
SessionEnding end_recorded_session(SessionLeader leader, WhenLeaderGone when_gone, std::string_view mark = {},
                                   const ProcessKill& kill = kill_process);

}  // namespace quorvane
