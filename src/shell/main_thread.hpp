#pragma once
// Handing work to the window's thread: the only thread that may touch GTK or WebKit. The work
// is queued, never awaited: a thread that holds a lock while it hands work over must not wait.

#include <chrono>
#include <functional>

namespace quorvane {

void run_on_main_thread(std::function<void()> work);

// The same, once the delay has passed.
void run_on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> work);

// Whether the calling thread is the window's thread (it owns the main loop's context).
bool on_main_thread();

}  // namespace quorvane
