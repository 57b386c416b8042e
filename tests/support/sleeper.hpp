#pragma once
// A real process of the test's own, a child that sleeps until it is ended: a stand-in for a
// terminal's shell or a program the shell runs.

#include <csignal>
#include <cstdint>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.hpp"

namespace quorvane::testing {

class Sleeper {
public:
    Sleeper() {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Sleeper() {
        end();
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    bool started() const { return m_pid > 0; }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }
    std::uint64_t created() const { return process_creation_time(pid()).value(); }
    bool alive() const { return ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // Only the child is ever signalled: a pid of -1 or 0 would reach far more than it.
    void end() const {
        if (m_pid > 0) ::kill(m_pid, SIGKILL);
    }
    // Waits until it has ended, leaving it to be reaped.
    void wait_ended() const {
        if (m_pid <= 0) return;
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT);
    }
    // Waits for the end; answers the signal that ended it.
    int reap() {
        int status = 0;
        if (m_pid > 0) ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t m_pid = -1;
};

}  // namespace quorvane::testing
