#pragma once
// An event sink for tests: records every event and lets a test wait for one.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/events.hpp"

namespace quorvane::testing {

struct RecordedEvent {
    std::string name;
    nlohmann::ordered_json payload;
};

class EventRecorder final : public EventSink {
public:
    Result<> emit(std::string_view name, nlohmann::ordered_json payload) override {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back({std::string(name), std::move(payload)});
        }
        m_changed.notify_all();
        return {};
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // The first recorded event that matches, waiting up to the timeout for it.
    template <class Match>
    std::optional<RecordedEvent> wait_until(Match match, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        std::optional<RecordedEvent> found;
        m_changed.wait_for(lock, timeout, [&] {
            for (const auto& event : m_events) {
                if (match(event)) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits until the events recorded so far, taken together, satisfy the check.
    template <class Check>
    bool wait_for_all(Check check, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return check(m_events); });
    }

    // The first recorded event of that name, waiting up to the timeout for it.
    std::optional<RecordedEvent> wait_for(const std::string& name, std::chrono::milliseconds timeout) {
        return wait_until([&](const RecordedEvent& e) { return e.name == name; }, timeout);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RecordedEvent> m_events;
};

}  // namespace quorvane::testing
