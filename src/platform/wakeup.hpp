#pragma once
// A wake-up a thread can wait on together with a descriptor: how a reader blocked on input is
// told to stop, without a stop ever being lost.

#include <chrono>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane {

class Wakeup {
public:
    static Result<Wakeup> create();

    // Wakes every wait, now and later: the wake-up stays set.
    void signal() const;

    int fd() const { return m_fd.get(); }

private:
    explicit Wakeup(UniqueFd fd) : m_fd(std::move(fd)) {}
    UniqueFd m_fd;
};

enum class Readiness { readable, woken, timed_out };

// Waits until fd has input (or has hung up, which a read then reports) or the wake-up is set;
// a set wake-up wins.
Result<Readiness> wait_for_input(int fd, const Wakeup& wakeup);

// The same, giving up after `time` (timed_out).
Result<Readiness> wait_for_input_within(int fd, const Wakeup& wakeup, std::chrono::milliseconds time);

// Waits until the wake-up is set or the time is up; whether it was set.
bool woken_within(const Wakeup& wakeup, std::chrono::milliseconds time);

// Whether fd has input right now, without waiting.
bool has_input(int fd);

}  // namespace quorvane
