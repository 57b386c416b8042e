// A second start of the program while one runs: it knocks on the first one's socket, touches
// no store file, and ends with 0.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/single_instance.hpp"
#include "support/temp_folder.hpp"

namespace quorvane {
namespace {

TEST(SingleInstance, SecondStartKnocksAndEndsWithZero) {
    testing::TempFolder data;
    auto folder = instance_folder(data.path());
    ASSERT_TRUE(folder) << folder.error().message;
    const std::string display = get_env("DISPLAY").value_or("no-display");
    auto lock = take_instance_lock(*folder, instance_name(display));
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_FALSE(take_instance_lock(*folder, instance_name(display))) << "the lock is held";

    pid_t second = ::fork();
    if (second == 0) {
        ::setenv("QUORVANE_DATA_DIR", data.path().c_str(), 1);
        ::execl(QUORVANE_EXECUTABLE, QUORVANE_EXECUTABLE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pollfd knock = {lock->listener(), POLLIN, 0};
    ASSERT_EQ(::poll(&knock, 1, 20'000), 1) << "the second start never knocked";
    EXPECT_EQ(lock->accept_request(), "focus");
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Only the log: no store file was read or written by the second start.
    EXPECT_EQ(testing::folder_names(data.path()), std::vector<std::string>{"logs"});
}

// A data folder whose path is too long for a socket, and no runtime folder: the first start
// still holds the lock, and a second start, whose knock can't reach it, still touches nothing
// and ends with 0.
TEST(SingleInstance, WithoutASocketTheLockStillDecides) {
    testing::TempFolder temp;
    const auto data = temp / std::string(120, 'd');
    const auto run_folder = data / "run";  // where the lock lives without a runtime folder
    std::filesystem::create_directories(run_folder);
    std::filesystem::permissions(run_folder, std::filesystem::perms::owner_all);
    const std::string display = get_env("DISPLAY").value_or("no-display");
    auto lock = take_instance_lock(run_folder, instance_name(display));
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_EQ(lock->listener(), -1) << "a socket path this long can't be bound";
    auto again = take_instance_lock(run_folder, instance_name(display));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EWOULDBLOCK);

    pid_t second = ::fork();
    if (second == 0) {
        ::setenv("QUORVANE_DATA_DIR", data.c_str(), 1);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::execl(QUORVANE_EXECUTABLE, QUORVANE_EXECUTABLE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Only the log beside the lock's folder: no store file was read or written.
    EXPECT_EQ(testing::folder_names(data), (std::vector<std::string>{"logs", "run"}));
}

TEST(Start, WithoutADisplayEndsWithOneAndSaysWhy) {
    testing::TempFolder data;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t start = ::fork();
    if (start == 0) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("QUORVANE_DATA_DIR", data.path().c_str(), 1);
        ::dup2(pipe_fds[1], 2);
        ::execl(QUORVANE_EXECUTABLE, QUORVANE_EXECUTABLE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(start, &status, 0), start);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(said.find("Quorvane cannot open a display."), std::string::npos) << said;
}

}  // namespace
}  // namespace quorvane
