#pragma once
// Checks that change what the whole system would see: each runs in a child process with a
// private namespace (mounts, or a user namespace with limits of its own), so what it changes
// vanishes with the child. Where the machine allows no such namespace the test is skipped with
// the reason.

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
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

// Makes every thread this process starts from now on fail as it does at the user's limit on
// processes (EAGAIN), by lowering that limit to none. Root is exempt from the limit, so a root
// process first takes an ordinary user as its real user (the one the limit counts) and lays down,
// on the calling thread, the two capabilities that lift it; its effective user stays, so files
// are reached as before. For a child only: there is no way back. The text is empty when it
// holds, else "skip: " and why.
inline std::string refuse_new_threads() {
    constexpr uid_t nobody = 65534;
    if (::geteuid() == 0 && ::setresuid(nobody, 0, 0) != 0) return fmt::format("skip: can't change the real user: {}", std::strerror(errno));
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, caps) != 0) return fmt::format("skip: capget: {}", std::strerror(errno));
    caps[0].effective &= ~((1u << CAP_SYS_ADMIN) | (1u << CAP_SYS_RESOURCE));
    if (::syscall(SYS_capset, &header, caps) != 0) return fmt::format("skip: capset: {}", std::strerror(errno));
    rlimit limit{};
    ::getrlimit(RLIMIT_NPROC, &limit);
    limit.rlim_cur = 0;
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return fmt::format("skip: can't limit processes: {}", std::strerror(errno));
    try {
        std::thread([] {}).join();
        return "skip: the limit on processes does not hold for threads here";
    } catch (const std::system_error&) {
        return {};
    }
}

inline std::string mount_tmpfs(const std::filesystem::path& folder, const std::string& options) {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return fmt::format("skip: can't mount a tmpfs: {}", std::strerror(errno));
    return {};
}

// A folder bound at a second place for as long as this lives: bound at a folder inside itself,
// it stands again below itself, which only a walk that knows the folders on its path gets
// through. Declare it after whatever removes the tree, so that the mount goes first; removing
// the tree with it in place would walk it for ever. failure() is "skip: " and why when the
// folder could not be bound.
class BindMount {
public:
    BindMount(const std::filesystem::path& folder, const std::filesystem::path& at) : m_at(at) {
        if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) m_failure = fmt::format("skip: can't bind a folder: {}", std::strerror(errno));
    }
    ~BindMount() {
        if (m_failure.empty()) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    const std::string& failure() const { return m_failure; }

private:
    std::filesystem::path m_at;
    std::string m_failure;
};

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
