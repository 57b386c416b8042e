#include "platform/pty.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string_view>

#include "platform/child_environment.hpp"
#include "platform/linux/exec_report.hpp"
#include "platform/linux/syscall_helpers.hpp"

extern char** environ;

namespace quorvane {

namespace {

constexpr const char* terminal_type = "TERM=xterm-256color";

Result<UniqueFd> duplicate(int fd) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return fail_errno(errno);
    return UniqueFd(copy);
}

winsize window_size(PtySize size) {
    winsize ws{};
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    return ws;
}

// Our environment with TERM and the added entries put over it, built before the fork: the child
// may only make async-signal-safe calls, and allocating is not one.
std::vector<std::string> environment_for_child(const std::vector<std::string>& added) {
    std::vector<std::string_view> ours;
    for (char** entry = environ; entry && *entry; ++entry) ours.emplace_back(*entry);
    std::vector<std::string> ours_added{terminal_type};
    ours_added.insert(ours_added.end(), added.begin(), added.end());
    return child_environment(ours, ours_added);
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// Runs in the child between its start and exec: async-signal-safe calls only. Reports the errno of
// the first step that fails through the error pipe and ends.
[[noreturn]] void run_child(int slave, int error_pipe, pid_t parent, const char* folder, char* const* argv, char* const* envp) {
    auto fail_with = [error_pipe](int error) { linux_calls::report_exec_failure(error_pipe, error); };
    // A child that would outlive us has no one to read its output: it dies with the thread that
    // started it, and if that already happened, it goes now.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_with(errno);
    if (::getppid() != parent) ::_exit(127);

    linux_calls::reset_signals_in_child();

    if (::setsid() < 0) fail_with(errno);
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) fail_with(errno);
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(slave, fd) < 0) fail_with(errno);
    }
    if (slave > 2) ::close(slave);
    // Nothing of ours but the error pipe may reach the shell; that one closes on exec.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (::chdir(folder) != 0) fail_with(errno);
    ::execve(argv[0], argv, envp);
    fail_with(errno);
    ::_exit(127);
}

}  // namespace

Result<> set_pty_size(int console, PtySize size) {
    winsize ws = window_size(size);
    if (::ioctl(console, TIOCSWINSZ, &ws) != 0) return fail_errno(errno);
    return {};
}

bool pty_in_line_mode(int console) {
    // On the console side the modes read are those of the program's side.
    termios modes{};
    return ::tcgetattr(console, &modes) == 0 && (modes.c_lflag & ICANON) != 0;
}

Result<PtyChild> spawn_on_pty(const PtySpawn& spawn) {
    if (spawn.argv.empty()) return fail_errno(EINVAL);

    int master_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd < 0) return fail_errno(errno);
    UniqueFd master(master_fd);
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return fail_errno(errno);
    char slave_name[128];
    if (int error = ::ptsname_r(master.get(), slave_name, sizeof slave_name); error != 0) return fail_errno(error);

    // Input is UTF-8: with IUTF8 the line discipline erases whole characters, not bytes.
    termios modes{};
    if (::tcgetattr(master.get(), &modes) == 0) {
        modes.c_iflag |= IUTF8;
        ::tcsetattr(master.get(), TCSANOW, &modes);
    }
    if (auto sized = set_pty_size(master.get(), spawn.size); !sized) return fail(sized.error());

    int slave_fd = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd < 0) return fail_errno(errno);
    UniqueFd slave(slave_fd);

    auto input = duplicate(master.get());
    if (!input) return fail(input.error());
    auto output = duplicate(master.get());
    if (!output) return fail(output.error());

    std::vector<std::string> args = spawn.argv;
    std::vector<std::string> env = environment_for_child(spawn.environment);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    std::string folder = spawn.working_folder.string();
    const pid_t parent = ::getpid();

    auto started = linux_calls::spawn_with_exec_report([&](int error_pipe) {
        run_child(slave.get(), error_pipe, parent, folder.c_str(), argv.data(), envp.data());
    });
    if (!started) return fail(started.error());
    const pid_t pid = started->pid;
    slave.reset();
    if (started->exec_error && *started->exec_error != 0) {
        // The exec failed: nothing was started, and the child is reaped here, nowhere else.
        ::waitpid(pid, nullptr, 0);
        return fail_errno(*started->exec_error);
    }

    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return fail_errno(error);
    }
    return PtyChild{static_cast<std::uint32_t>(pid), UniqueFd(pidfd), std::move(master), std::move(*input), std::move(*output)};
}

}  // namespace quorvane
