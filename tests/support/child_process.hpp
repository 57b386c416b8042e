#pragma once
// Runs a check in a forked child, where the environment may be changed safely: the child has
// only the forking thread. Answers the child's exit code (-1 when it did not exit normally).

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::testing {

inline int run_in_child(const std::map<std::string, std::string>& environment, const std::function<int()>& check) {
    pid_t child = ::fork();
    if (child == 0) {
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        int code = 1;
        try {
            code = check();
        } catch (...) {
            code = 99;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a check in a forked child that has given up root, after handing it the tree (the user
// nobody owns it then), so that permissions bind the check as they bind a user. Answers the
// child's exit code: 100 when root could not be given up, -1 when the child did not exit.
inline int run_unprivileged(const std::filesystem::path& tree, const std::function<int()>& check) {
    constexpr uid_t nobody = 65534;
    if (::geteuid() == 0) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
            if (::lchown(entry.path().c_str(), nobody, nobody) != 0) return -1;
        }
        if (::chown(tree.c_str(), nobody, nobody) != 0) return -1;
    }
    pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quorvane::testing
