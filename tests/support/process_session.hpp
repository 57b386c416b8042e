#pragma once
// A session of real processes, as a terminal's shell with a background job makes one: a leader
// in a session of its own and a member it started. The leader is the test's child; the member
// is the leader's, so once the leader is gone nobody here can reap it and its end is read from
// /proc.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/eventually.hpp"

namespace quorvane::testing {

// Whether a process is gone or only a zombie waiting for its parent.
inline bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

inline bool runs_sleep(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    return std::getline(cmdline, first, '\0') && first == "sleep";
}

// Waits until the process has ended, for at most the one catch-all bound; answers whether it did.
inline bool wait_until_ended(pid_t pid, std::chrono::seconds bound = std::chrono::seconds(15)) {
    return eventually([pid] { return process_ended(pid); }, bound);
}

class ProcessSession {
public:
    // With `leader_stays` false the leader exits at once, leaving its member alone in the
    // session, as a shell killed under its background job does; it stays a zombie until
    // reap_leader, so its creation time can still be read. A `member_mark` ("NAME=value") is
    // added to the member's environment, as a terminal's mark is.
    explicit ProcessSession(bool leader_stays = true, const std::string& member_mark = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_leader = ::fork();
        m_id = m_leader;
        if (m_leader == 0) {
            ::close(fds[0]);
            ::setsid();
            pid_t member = ::fork();
            if (member == 0) {
                // env(1) adds the entry and becomes the sleep, in this same process.
                if (!member_mark.empty()) ::execlp("env", "env", member_mark.c_str(), "sleep", "300", static_cast<char*>(nullptr));
                ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            [[maybe_unused]] auto n = ::write(fds[1], &member, sizeof member);
            if (!leader_stays) ::_exit(0);
            ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (::read(fds[0], &m_member, sizeof m_member) != sizeof m_member) m_member = -1;
        ::close(fds[0]);
        // Ready once the member runs the sleep: before that its environment is still ours.
        if (m_member > 0) eventually([this] { return process_ended(m_member) || runs_sleep(m_member); }, std::chrono::seconds(15));
    }
    ~ProcessSession() {
        if (m_member > 0 && !process_ended(m_member)) ::kill(m_member, SIGKILL);
        if (m_leader > 0) {
            ::kill(m_leader, SIGKILL);
            reap_leader();
        }
    }
    ProcessSession(const ProcessSession&) = delete;
    ProcessSession& operator=(const ProcessSession&) = delete;

    // The session's id: the leader's process id.
    std::uint32_t id() const { return static_cast<std::uint32_t>(m_id); }
    pid_t leader() const { return m_leader; }
    pid_t member() const { return m_member; }
    // Answers the signal that ended the leader (0 for an exit), once it has ended.
    int reap_leader() {
        int status = 0;
        if (m_leader <= 0 || ::waitpid(m_leader, &status, 0) != m_leader) return -1;
        m_leader = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t m_leader = -1;
    pid_t m_id = -1;
    pid_t m_member = -1;
};

}  // namespace quorvane::testing
