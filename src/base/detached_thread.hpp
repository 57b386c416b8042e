#pragma once
// Threads that nobody joins: a terminal's reader and writer, a search, a folder watch. An
// exception escaping one of them would end the whole program with every terminal in it, so what
// escapes is logged instead and only that thread's work ends.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace quorvane {

// Writes the ERROR line "{what} failed: {reason}".
void log_escaped_failure(std::string_view what, std::string_view reason);

// Runs fn(args...) on a new detached thread, like std::thread, and logs what escapes it. Throws
// std::system_error when no thread can be started, so the caller can undo what it prepared.
template <class Fn, class... Args>
void start_detached_thread(std::string what, Fn&& fn, Args&&... args) {
    std::thread(
        [what = std::move(what)](std::decay_t<Fn> work, std::decay_t<Args>... values) mutable {
            try {
                std::invoke(std::move(work), std::move(values)...);
            } catch (const std::exception& e) {
                log_escaped_failure(what, e.what());
            } catch (...) {
                log_escaped_failure(what, "unknown error");
            }
        },
        std::forward<Fn>(fn), std::forward<Args>(args)...)
        .detach();
}

}  // namespace quorvane
