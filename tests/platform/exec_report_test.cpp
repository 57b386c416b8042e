#include <cerrno>
#include <csignal>
#include <string>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/launch.hpp"
#include "platform/pty.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

using testing::TempFolder;
using testing::write_text;

// A program that can't be run fails the start with the exec's own errno, from the pty and from
// the desktop launcher alike; nothing is left running.
TEST(ExecReport, AFailedExecIsTheStartsError) {
    TempFolder temp;
    const auto missing = temp / "missing";
    const auto not_executable = temp / "plain.txt";
    write_text(not_executable, "text");

    struct Case {
        std::filesystem::path program;
        int error;
    };
    for (const auto& c : {Case{missing, ENOENT}, Case{not_executable, EACCES}}) {
        SCOPED_TRACE(c.program.string());
        auto on_pty = spawn_on_pty({.argv = {c.program.string()}, .working_folder = temp.path(), .size = {.cols = 80, .rows = 24}});
        ASSERT_FALSE(on_pty);
        EXPECT_EQ(on_pty.error().code, c.error);
        auto detached = start_detached(c.program, {});
        ASSERT_FALSE(detached);
        EXPECT_EQ(detached.error().code, c.error);
    }
}

// What a program on the pty printed, until it ends (the master side then reads EIO).
std::string read_until_end(int output) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd ready{.fd = output, .events = POLLIN, .revents = 0};
        if (::poll(&ready, 1, 5000) <= 0) return text;
        const ssize_t n = ::read(output, buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string status_line(const std::string& status, const std::string& key) {
    const auto at = status.find("\n" + key + ":");
    if (at == std::string::npos) return "";
    const auto start = status.find_first_not_of(" \t", at + key.size() + 2);
    return status.substr(start, status.find_first_of("\r\n", start) - start);
}

// The program on the pty starts with no signal blocked or ignored, whatever the thread that
// started it blocks and ignores: nothing of our signal set-up reaches the shell.
TEST(ExecReport, TheProgramOnThePtyInheritsNoSignalSetUp) {
    TempFolder temp;
    sigset_t blocked;
    sigset_t before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    struct sigaction ignore{};
    struct sigaction previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previous), 0);

    auto child = spawn_on_pty({.argv = {"/bin/cat", "/proc/self/status"}, .working_folder = temp.path(), .size = {.cols = 200, .rows = 50}});

    sigaction(SIGUSR2, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(child) << child.error().message;
    const std::string status = read_until_end(child->output.get());
    waitpid(static_cast<pid_t>(child->pid), nullptr, 0);
    EXPECT_EQ(status_line(status, "SigBlk"), "0000000000000000") << status;
    EXPECT_EQ(status_line(status, "SigIgn"), "0000000000000000") << status;
}

}  // namespace
}  // namespace quorvane
