#pragma once
// Checks that mount file systems: each runs in a child process with a private mount namespace,
// so what it mounts vanishes with the child. Where the machine allows no such namespace the test
// is skipped with the reason.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane::testing {

struct ChildOutcome {
    bool skipped = false;
    std::string text;  // why it was skipped, or what failed; empty when all held
};

// Runs the check in a child with a private mount namespace, so that what it mounts vanishes with
// it. The check answers what failed, or "skip: " and why it could not run.
inline ChildOutcome in_mount_namespace(const std::function<std::string()>& check) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {true, fmt::format("pipe: {}", std::strerror(errno))};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string text;
        if (::unshare(CLONE_NEWNS) != 0) text = fmt::format("skip: no mount namespace: {}", std::strerror(errno));
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) text = fmt::format("skip: mounts not private: {}", std::strerror(errno));
        else {
            try {
                text = check();
            } catch (const std::exception& e) {
                text = std::string("exception: ") + e.what();
            }
        }
        for (std::size_t at = 0; at < text.size();) {
            const auto n = ::write(pipe_fds[1], text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {false, fmt::format("the child ended abnormally ({}); {}", status, text)};
    if (text.starts_with("skip: ")) return {true, text.substr(6)};
    return {false, text};
}

inline std::string mount_tmpfs(const std::filesystem::path& folder, const std::string& options) {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return fmt::format("skip: can't mount a tmpfs: {}", std::strerror(errno));
    return {};
}

// Collects what did not hold, for a child that has no test framework to report to.
struct Checks {
    std::string failures;
    template <class A, class B>
    void equal(const A& actual, const B& expected, const std::string& what) {
        if (!(actual == expected)) {
            failures += fmt::format("{}: got {}, expected {}\n", what, nlohmann::json(actual).dump(), nlohmann::json(expected).dump());
        }
    }
};

inline void report(const ChildOutcome& outcome) {
    if (outcome.skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.text, "");
}

}  // namespace quorvane::testing
