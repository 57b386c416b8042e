#pragma once
// Starting a child that either execs or tells its parent why it could not. Internal to
// src/platform/linux: the pty and the desktop launcher both start their programs this way.

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/error.hpp"
#include "platform/linux/syscall_helpers.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane::linux_calls {

// Hands the errno of a failed step to the waiting parent and ends this process.
// Async-signal-safe.
[[noreturn]] inline void report_exec_failure(int report_fd, int error) {
    [[maybe_unused]] auto written = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

struct ForkedChild {
    pid_t pid = -1;
    // 0 once the exec has happened, or the errno the child reported; the error of reading the
    // report when that failed, which leaves open whether the exec happened.
    Result<int> exec_error;
};

// Forks a child that runs child(report_fd). The child may make async-signal-safe calls only and
// must end in an exec (which closes report_fd, opened close-on-exec) or in report_exec_failure.
// Returns once the exec has happened or failed; the child is not reaped here.
template <class Child>
Result<ForkedChild> fork_with_exec_report(Child child) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno(errno);
    UniqueFd report_read(fds[0]);
    UniqueFd report_write(fds[1]);

    const pid_t pid = ::fork();
    if (pid < 0) return fail_errno(errno);
    if (pid == 0) {
        child(report_write.get());
        ::_exit(127);
    }

    report_write.reset();
    int child_error = 0;
    const ssize_t n = retry([&] { return ::read(report_read.get(), &child_error, sizeof child_error); });
    if (n < 0) return ForkedChild{pid, fail_errno(errno)};
    // A pipe hands over so few bytes in one piece: anything read is the whole errno.
    return ForkedChild{pid, n > 0 ? child_error : 0};
}

}  // namespace quorvane::linux_calls
