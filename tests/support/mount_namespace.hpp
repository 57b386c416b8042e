#pragma once
// Checks that change what the whole system would see: each runs in a child process with a
// private namespace (mounts, or a user namespace with limits of its own), so what it changes
// vanishes with the child. Where the machine allows no such namespace the test is skipped with
// the reason.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane::testing {

struct ChildOutcome {
    bool skipped = false;
    std::string text;  // why it was skipped, or what failed; empty when all held
};

// Runs the check in a child after `enter`, which answers "skip: " and why when it could not
// set the child up. The check answers what failed, or "skip: " and why it could not run.
inline ChildOutcome in_child(const std::function<std::string()>& enter, const std::function<std::string()>& check) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {true, fmt::format("pipe: {}", std::strerror(errno))};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string text = enter();
        if (text.empty()) {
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

// Runs the check in a child with a private mount namespace, so that what it mounts vanishes with it.
inline ChildOutcome in_mount_namespace(const std::function<std::string()>& check) {
    return in_child(
        [] {
            if (::unshare(CLONE_NEWNS) != 0) return fmt::format("skip: no mount namespace: {}", std::strerror(errno));
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fmt::format("skip: mounts not private: {}", std::strerror(errno));
            return std::string();
        },
        check);
}

// Writes a small text into a file of /proc; the system's error text when it can't.
inline std::string write_proc(const std::string& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fmt::format("{}: {}", file, std::strerror(errno));
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    return written ? std::string() : fmt::format("{}: {}", file, std::strerror(error));
}

// Runs the check in a child with a user namespace of its own, in which the user is root: the
// per-user limits under /proc/sys/user can be lowered there for the child alone.
inline ChildOutcome in_user_namespace(const std::function<std::string()>& check) {
    return in_child(
        [] {
            const auto uid = ::getuid();
            const auto gid = ::getgid();
            if (::unshare(CLONE_NEWUSER) != 0) return fmt::format("skip: no user namespace: {}", std::strerror(errno));
            for (auto [file, text] : {std::pair{"/proc/self/setgroups", std::string("deny")}, std::pair{"/proc/self/uid_map", fmt::format("0 {} 1", uid)},
                                      std::pair{"/proc/self/gid_map", fmt::format("0 {} 1", gid)}}) {
                if (auto failed = write_proc(file, text); !failed.empty()) return "skip: " + failed;
            }
            return std::string();
        },
        check);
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
