#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "platform/fs.hpp"
#include "platform/linux/syscall_helpers.hpp"
#include "platform/proc_stat.hpp"
#include "platform/process_snapshot.hpp"

namespace quorvane {

using linux_calls::retry;

namespace {

int pidfd_open(std::uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

int pidfd_send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::optional<std::uint64_t> boot_time_seconds() {
    auto text = read_file("/proc/stat");
    if (!text) return std::nullopt;
    return parse_boot_time(*text);
}

std::optional<ProcStat> read_proc_stat(std::uint32_t pid) {
    auto line = read_file(fmt::format("/proc/{}/stat", pid));
    if (!line) return std::nullopt;
    return parse_proc_stat(*line);
}

std::optional<std::uint64_t> creation_time_of(const ProcStat& stat) {
    auto boot = boot_time_seconds();
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0) return std::nullopt;
    return creation_time_from_ticks(*boot, stat.start_ticks, static_cast<std::uint64_t>(ticks));
}

}  // namespace

std::optional<std::uint64_t> process_creation_time(std::uint32_t pid) {
    auto stat = read_proc_stat(pid);
    if (!stat) return std::nullopt;
    return creation_time_of(*stat);
}

bool process_running(std::uint32_t pid, std::uint64_t created) {
    auto stat = read_proc_stat(pid);
    // Z: ended, not yet reaped; X: being removed.
    if (!stat || stat->state == 'Z' || stat->state == 'X') return false;
    return creation_time_of(*stat) == created;
}

Result<ProcessHandle> ProcessHandle::open(std::uint32_t pid) {
    if (pid == 0) return fail_errno(ESRCH);
    int fd = pidfd_open(pid);
    if (fd < 0) return fail_errno(errno);
    return ProcessHandle(pid, UniqueFd(fd));
}

std::optional<std::uint64_t> ProcessHandle::creation_time() const {
    auto created = process_creation_time(m_pid);
    // The id could have been reused between opening the handle and reading /proc; while the
    // process behind the handle is still there, its id is not free, so the time read is its own.
    if (!created || pidfd_send_signal(m_fd.get(), 0) != 0) return std::nullopt;
    return created;
}

bool ProcessHandle::environment_holds(std::string_view entry) const {
    auto environment = read_file(fmt::format("/proc/{}/environ", m_pid));
    // As for the creation time: what was read is this process's own only while it still runs.
    if (!environment || pidfd_send_signal(m_fd.get(), 0) != 0) return false;
    return std::ranges::any_of(nul_separated(*environment), [&](std::string_view held) { return held == entry; });
}

Result<> ProcessHandle::kill() const {
    if (pidfd_send_signal(m_fd.get(), SIGKILL) != 0) return fail_errno(errno);
    return {};
}

Result<> ProcessHandle::close() { return close_file(m_fd); }

namespace {

Result<std::uint32_t> wait_on_handle(int process_handle, int options) {
    siginfo_t info{};
    const int result = retry([&] {
        return ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process_handle), &info, WEXITED | options);
    });
    if (result != 0) return fail_errno(errno);
    if (info.si_code == CLD_EXITED) return static_cast<std::uint32_t>(info.si_status);
    return 128u + static_cast<std::uint32_t>(info.si_status);
}

}  // namespace

Result<std::uint32_t> wait_for_exit(int process_handle) { return wait_on_handle(process_handle, 0); }

Result<std::uint32_t> wait_until_exited(int process_handle) { return wait_on_handle(process_handle, WNOWAIT); }

namespace {

// Ends the processes of a session created at or after the time `members_from` answers, asked
// again for each pass; none ends it all. When the answer asks for the mark, nothing is ended
// until one of those processes is found to carry `mark` in its environment.
template <class MembersFrom>
SessionEnding end_session_members(std::uint32_t session_id, std::string_view mark, MembersFrom members_from, const ProcessKill& kill) {
    // Our own session is never a terminal's: a recorded id that names it now was given to
    // another session since, ours.
    if (static_cast<pid_t>(session_id) == ::getsid(0)) return {};
    // A process may start another while we look, so look again until a pass finds nobody; the
    // bound keeps a process that forks without end from holding us here.
    constexpr int max_passes = 20;
    const auto boot = boot_time_seconds();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0) return {};
    SessionEnding ending;
    // A process that refused is not asked again: it would refuse each pass, and keep the passes
    // going to their bound.
    const auto refused = [&](std::uint32_t pid) {
        return std::ranges::any_of(ending.failures, [pid](const KillFailure& failure) { return failure.pid == pid; });
    };
    // A process killed on one pass may not have ended by the next on a busy machine: it is killed
    // again, but counted once.
    std::vector<std::uint32_t> killed_ids;
    // Once a marked process has been seen the session stays the recorded one: its id is taken
    // for as long as any process of it is left.
    bool vouched = false;
    for (int pass = 0; pass < max_passes; ++pass) {
        const std::optional<SessionMembers> members = members_from();
        if (!members) break;
        auto ids = running_process_ids();
        if (!ids) break;
        std::vector<ProcessHandle> found;
        for (const auto pid : *ids) {
            auto handle = ProcessHandle::open(pid);
            if (!handle) continue;
            // Read after the handle was opened: the session then belongs to the process it holds.
            auto line = read_file(fmt::format("/proc/{}/stat", pid));
            auto stat = line ? parse_proc_stat(*line) : std::nullopt;
            if (!stat || stat->session_id != session_id || stat->state == 'Z' || refused(pid)) continue;
            if (creation_time_from_ticks(*boot, stat->start_ticks, static_cast<std::uint64_t>(ticks)) < members->from) continue;
            found.push_back(std::move(*handle));
        }
        if (found.empty()) break;
        if (members->only_if_marked && !vouched) {
            vouched = !mark.empty() && std::ranges::any_of(found, [&](const ProcessHandle& p) { return p.environment_holds(mark); });
            if (!vouched) break;
        }
        for (const auto& handle : found) {
            if (auto killed = kill(handle); killed) {
                if (std::ranges::find(killed_ids, handle.pid()) == killed_ids.end()) {
                    killed_ids.push_back(handle.pid());
                    ++ending.ended;
                }
            } else {
                ending.failures.push_back(KillFailure{handle.pid(), std::move(killed.error())});
            }
        }
    }
    return ending;
}

}  // namespace

int end_session(std::uint32_t session_id) {
    return end_session_members(session_id, {}, [] { return std::optional<SessionMembers>(SessionMembers{}); }, kill_process).ended;
}

SessionEnding end_recorded_session(SessionLeader leader, WhenLeaderGone when_gone, std::string_view mark, const ProcessKill& kill) {
    auto boot = boot_time_seconds();
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0) return {};
    const std::uint64_t boot_created = creation_time_from_ticks(*boot, 0, static_cast<std::uint64_t>(ticks));
    return end_session_members(leader.pid, mark, [&] {
        // Looked at again on each pass: the leader may end, or its id be taken, meanwhile. A
        // holder that ends while it is looked at is looked for once more.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto handle = ProcessHandle::open(leader.pid);
            if (!handle) return session_members_from(leader, std::nullopt, when_gone, boot_created);
            if (auto created = handle->creation_time()) return session_members_from(leader, created, when_gone, boot_created);
        }
        return std::optional<SessionMembers>();
    }, kill);
}

}  // namespace quorvane
