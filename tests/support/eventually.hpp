#pragma once
// Waiting for what another thread or process brings about, bounded, without a sleep per test.

#include <chrono>
#include <thread>

namespace quorvane::testing {

// Asks `check` until it answers true or `timeout` has passed; answers whether it did. The
// check runs once more after the deadline, so a late answer still counts.
template <typename Check>
bool eventually(Check&& check, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline) return check();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace quorvane::testing
