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
};

}  // namespace quorvane
