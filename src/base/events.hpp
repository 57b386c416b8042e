#pragma once
// How the back end pushes named events ("terminal://data", "fs://changed", ...) to the page.

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane {

class EventSink {
public:
    virtual ~EventSink() = default;

    // Queues one event with its JSON payload. Callable from any thread, also while the caller
    // holds a lock: it never waits for the window's thread. Fails when the event can't be queued.
    virtual Result<> emit(std::string_view name, nlohmann::ordered_json payload) = 0;

    // A view of the terminal attached again: its reply holds every piece of the terminal's output
    // emitted so far, so what of it still waits is dropped, and output emitted from now on joins
    // none of it. Called under the terminal's output lock, as its output is emitted, which orders
    // the two. A sink that passes events on at once holds nothing back.
    virtual void withdraw_output(std::string_view /*terminal_id*/) {}
};

}  // namespace quorvane
