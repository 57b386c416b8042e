#pragma once
// Whether the processes found in a session today belong to the terminal session recorded
// earlier under that id. Process ids come round again (on many systems after only 32768
// processes), so a recorded session id alone never names a session: its leader's creation time,
// or the terminal's mark on a process of the session, must vouch for it. Pure, so that every
// case can be tested.

#include <cstdint>
#include <optional>

namespace quorvane {

// A terminal's session as it is recorded: its leader, the shell, whose process id is the
// session's id, and the shell's creation time (100-ns units since 1601; 0 when unknown).
struct SessionLeader {
    std::uint32_t pid = 0;
    std::uint64_t created = 0;
    bool operator==(const SessionLeader&) const = default;
};

enum class WhenLeaderGone {
    // Nothing proves that the id still names the recorded session: leave it alone.
    leave_alone,
    // The caller saw the leader alive moments ago: while any process of its session is left,
    // the id can't be taken by another process, so the session's processes are still the ones
    // the leader started.
    end_the_rest,
    // The leader may have been gone for long (the next start, after the program and its
    // watchdog were killed together), and its id may since have led another session: the session
    // is the recorded one only while one of its processes carries the terminal's mark.
    end_if_marked,
};

// The processes of a session that may be ended.
struct SessionMembers {
    // The earliest creation time of a process that may be ended.
    std::uint64_t from = 0;
    // Only when one of those processes carries the terminal's mark in its environment.
    bool only_if_marked = false;
    bool operator==(const SessionMembers&) const = default;
};

// Which processes of the recorded session may be ended, or none when the session may not be
// touched. `holder_created` is the creation time of the process that holds the leader's id now
// (none when no process does); `boot` is this boot's start as a creation time, so that a record
// of an earlier boot never matches.
std::optional<SessionMembers> session_members_from(SessionLeader leader, std::optional<std::uint64_t> holder_created,
                                                   WhenLeaderGone when_gone, std::uint64_t boot);

}  // namespace quorvane
