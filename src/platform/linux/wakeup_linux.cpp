#include "platform/wakeup.hpp"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/linux/syscall_helpers.hpp"

namespace quorvane {

using linux_calls::retry;

Result<Wakeup> Wakeup::create() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return fail_errno(errno);
    return Wakeup(UniqueFd(fd));
}

void Wakeup::signal() const {
    // The counter is never read back, so it stays readable for every later wait.
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_fd.get(), &one, sizeof one);
}

Result<Readiness> wait_for_input_within(int fd, const Wakeup& wakeup, std::chrono::milliseconds time) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeup.fd(), POLLIN, 0}};
    const int n = retry([&] { return ::poll(fds, 2, static_cast<int>(time.count())); });
    if (n < 0) return fail_errno(errno);
    if (fds[1].revents != 0) return Readiness::woken;
    if (fds[0].revents != 0) return Readiness::readable;
    return Readiness::timed_out;
}

Result<Readiness> wait_for_input(int fd, const Wakeup& wakeup) {
    for (;;) {
        // A negative time is no limit to poll.
        auto ready = wait_for_input_within(fd, wakeup, std::chrono::milliseconds(-1));
        if (!ready || *ready != Readiness::timed_out) return ready;
    }
}

bool woken_within(const Wakeup& wakeup, std::chrono::milliseconds time) {
    pollfd one = {wakeup.fd(), POLLIN, 0};
    // A signal cuts the wait short; the caller only ever waits again.
    return ::poll(&one, 1, static_cast<int>(time.count())) > 0;
}

bool has_input(int fd) {
    pollfd one = {fd, POLLIN, 0};
    const int n = retry([&] { return ::poll(&one, 1, 0); });
    return n > 0 && (one.revents & POLLIN) != 0;
}

}  // namespace quorvane
