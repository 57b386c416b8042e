#pragma once
// Starting a child that either execs or tells its parent why it could not. Internal to
// src/platform/linux: the pty and the desktop launcher both start their programs this way.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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

// The pipe a child reports on, both ends closed on exec.
struct ReportPipe {
    UniqueFd read;
    UniqueFd write;
};

inline Result<ReportPipe> report_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail_errno(errno);
    return ReportPipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Waits for the child's report: 0 once its exec has happened, or the errno it sent.
inline Result<ForkedChild> read_exec_report(pid_t pid, ReportPipe report) {
    report.write.reset();
    int child_error = 0;
    const ssize_t n = retry([&] { return ::read(report.read.get(), &child_error, sizeof child_error); });
    if (n < 0) return ForkedChild{pid, fail_errno(errno)};
    // A pipe hands over so few bytes in one piece: anything read is the whole errno.
    return ForkedChild{pid, n > 0 ? child_error : 0};
}

// Forks a child that runs child(report_fd). The child may make async-signal-safe calls only and
// must end in an exec (which closes report_fd, opened close-on-exec) or in report_exec_failure.
// Returns once the exec has happened or failed; the child is not reaped here.
template <class Child>
Result<ForkedChild> fork_with_exec_report(Child child) {
    auto report = report_pipe();
    if (!report) return fail(report.error());

    const pid_t pid = ::fork();
    if (pid < 0) return fail_errno(errno);
    if (pid == 0) {
        child(report->write.get());
        ::_exit(127);
    }
    return read_exec_report(pid, std::move(*report));
}

// As fork_with_exec_report, but the child runs in our memory, on a stack of its own, until its
// exec, the way vfork's children do: nothing of this large process is copied, which a fork pays
// for with tens of milliseconds. We wait meanwhile with every signal blocked, so that no handler
// of ours can run in the child; it must put them back to their defaults before it unblocks any
// (reset_signals_in_child), and must not start a process of its own.
template <class Child>
Result<ForkedChild> spawn_with_exec_report(Child child) {
    auto report = report_pipe();
    if (!report) return fail(report.error());

    constexpr std::size_t stack_bytes = 256 * 1024;
    void* stack = ::mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return fail_errno(errno);
    struct Start {
        Child* child;
        int report_fd;
    } start{&child, report->write.get()};
    // The raw call blocks the C library's own signals too, which its wrapper would leave open.
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::sigemptyset(&before);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &before, NSIG / 8);
    const pid_t pid = ::clone(
        [](void* data) -> int {
            auto* started = static_cast<Start*>(data);
            (*started->child)(started->report_fd);
            ::_exit(127);
        },
        static_cast<char*>(stack) + stack_bytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int clone_error = errno;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &before, nullptr, NSIG / 8);
    // The child has exec'd or ended by now: its stack is ours again.
    ::munmap(stack, stack_bytes);
    if (pid < 0) return fail_errno(clone_error);
    return read_exec_report(pid, std::move(*report));
}

}  // namespace quorvane::linux_calls
