#include "platform/session_watchdog.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>

#include "platform/linux/syscall_helpers.hpp"
#include "platform/process.hpp"

namespace quorvane {

namespace {

// A list travels as one message: its length, then each session's id and its leader's creation
// time. A message always holds the length, so an empty list is never taken for the end.
std::vector<std::uint64_t> encode(const std::vector<SessionLeader>& sessions) {
    std::vector<std::uint64_t> words;
    words.reserve(1 + 2 * sessions.size());
    words.push_back(sessions.size());
    for (const auto& session : sessions) {
        words.push_back(session.pid);
        words.push_back(session.created);
    }
    return words;
}

// The next list from the program; none once the program's end of the connection is closed, or,
// with MSG_DONTWAIT, when no list waits.
std::optional<std::vector<SessionLeader>> receive(int connection, int flags) {
    ssize_t size = linux_calls::retry([&] { return ::recv(connection, nullptr, 0, MSG_PEEK | MSG_TRUNC | flags); });
    if (size <= 0) return std::nullopt;
    std::vector<std::uint64_t> words((static_cast<std::size_t>(size) + 7) / 8);
    ssize_t got = linux_calls::retry([&] { return ::recv(connection, words.data(), words.size() * 8, 0); });
    if (got < 8 || got % 8 != 0 || words[0] != (static_cast<std::uint64_t>(got) / 8 - 1) / 2) return std::vector<SessionLeader>{};
    std::vector<SessionLeader> sessions;
    for (std::size_t i = 1; i + 1 < words.size(); i += 2) {
        sessions.push_back(SessionLeader{static_cast<std::uint32_t>(words[i]), words[i + 1]});
    }
    return sessions;
}

[[noreturn]] void end_sessions_and_exit(int connection, std::vector<SessionLeader> sessions) {
    // The lists the program sent before it ended count, however its end was seen.
    while (auto later = receive(connection, MSG_DONTWAIT)) sessions = std::move(*later);
    // The program has just ended, so each leader was alive a moment ago: the rest of its
    // session is still its own.
    for (const auto& session : sessions) end_recorded_session(session, WhenLeaderGone::end_the_rest);
    ::_exit(0);
}

[[noreturn]] void run_watchdog(int connection, pid_t program) {
    // A group of its own: a Ctrl+C or a kill of the program's group leaves the watchdog to end
    // what the program leaves behind. It only ever ends when the program has.
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "quorvane-watch");
    for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_IGN);
    // The connection's end is how the program's end is seen; SIGTERM when the program's first
    // thread ends is the second way, should a copy of the program's end linger somewhere.
    sigset_t term;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    int signals = ::signalfd(-1, &term, SFD_CLOEXEC);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);

    // Nothing of the program's stays open here: not its lock, its files, nor its console.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    // Out of the way first, so that neither lands on the other's new number.
    const int connection_copy = ::fcntl(connection, F_DUPFD_CLOEXEC, 10);
    const int signals_copy = ::fcntl(signals, F_DUPFD_CLOEXEC, 10);
    ::dup2(connection_copy, 3);
    ::dup2(signals_copy, 4);
    ::syscall(SYS_close_range, 5U, ~0U, 0U);
    constexpr int from_program = 3;
    constexpr int signal_fd = 4;

    std::vector<SessionLeader> live;
    if (::getppid() != program) end_sessions_and_exit(from_program, live);
    for (;;) {
        pollfd watched[2] = {{from_program, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (linux_calls::retry([&] { return ::poll(watched, 2, -1); }) < 0) end_sessions_and_exit(from_program, live);
        if (watched[1].revents != 0) {
            signalfd_siginfo info{};
            [[maybe_unused]] auto n = ::read(signal_fd, &info, sizeof info);
            if (::getppid() != program) end_sessions_and_exit(from_program, live);
        }
        if (watched[0].revents != 0) {
            auto sessions = receive(from_program, 0);
            if (!sessions) end_sessions_and_exit(from_program, live);
            live = std::move(*sessions);
        }
    }
}

}  // namespace

Result<SessionWatchdog> SessionWatchdog::start() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return fail_errno(errno);
    UniqueFd ours(fds[0]);
    UniqueFd theirs(fds[1]);
    const pid_t program = ::getpid();
    const pid_t watchdog = ::fork();
    if (watchdog < 0) return fail_errno(errno);
    if (watchdog == 0) {
        ours.reset();
        run_watchdog(theirs.get(), program);
    }
    return SessionWatchdog(std::move(ours));
}

Result<> SessionWatchdog::watch(const std::vector<SessionLeader>& sessions) const {
    const auto words = encode(sessions);
    if (linux_calls::retry([&] { return ::send(m_connection.get(), words.data(), words.size() * 8, MSG_NOSIGNAL); }) < 0) {
        return fail_errno(errno);
    }
    return {};
}

}  // namespace quorvane
