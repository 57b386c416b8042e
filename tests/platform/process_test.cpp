/*
 * Checks process_creation_time and ProcessHandle against this process and a forked sleep child,
 * including what each does once the child is killed and reaped.
 */
#include "platform/process.hpp"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// A child that sleeps until it is killed.
pid_t start_sleeper() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("sleep", "sleep", "300", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Returns -1 if the fork failed, which HandleReadsTheTimeAndKills checks; if the exec fails,
    // the child exits with 127 instead.
    return pid;
}

int wait_for_signal(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Returns the signal that ended the child, or 0 if it exited normally or waitpid failed and
    // left status at 0.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(Process, CreationTimeIsStableAndOfThisBoot) {
    auto own = process_creation_time(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(own);
    EXPECT_EQ(process_creation_time(static_cast<std::uint32_t>(::getpid())), own);
    // 2020-01-01 in 100-ns units since 1601: any process running now started after it.
    EXPECT_GT(*own, 132223104000000000ULL);
}

TEST(Process, HandleReadsTheTimeAndKills) {
    pid_t child = start_sleeper();
    ASSERT_GT(child, 0);
    auto handle = ProcessHandle::open(static_cast<std::uint32_t>(child));
    ASSERT_TRUE(handle);
    auto created = handle->creation_time();
    ASSERT_TRUE(created);
    EXPECT_EQ(created, process_creation_time(static_cast<std::uint32_t>(child)));
    ASSERT_TRUE(handle->kill());
    EXPECT_EQ(wait_for_signal(child), SIGKILL);
    // The handle outlives its process: reading the time fails once the child is reaped, yet close
    // still succeeds.
    EXPECT_FALSE(handle->creation_time()) << "a reaped process has no time to read";
    EXPECT_TRUE(handle->close());
}

TEST(Process, NoHandleForAProcessThatIsGone) {
    pid_t child = start_sleeper();
    ::kill(child, SIGKILL);
    wait_for_signal(child);
    EXPECT_FALSE(ProcessHandle::open(static_cast<std::uint32_t>(child)));
    EXPECT_FALSE(ProcessHandle::open(0));
}

}  // namespace
}  // namespace quorvane
