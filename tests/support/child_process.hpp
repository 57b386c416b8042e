#pragma once
// Runs a check in a forked child, where the environment may be changed safely: the child has
// only the forking thread. Answers the child's exit code (-1 when it did not exit normally).

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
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

}  // namespace quorvane::testing
