#pragma once
// An event sink for tests: records every event and lets a test wait for one.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/events.hpp"

namespace quorvane::testing {

struct RecordedEvent {
    std::string name;
    nlohmann::json payload;
};

class EventRecorder final : public EventSink {
public:
    Result<> emit(std::string_view name, nlohmann::json payload) override {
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

    // The first recorded event of that name, waiting up to the timeout for it.
    std::optional<RecordedEvent> wait_for(const std::string& name, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        std::optional<RecordedEvent> found;
        m_changed.wait_for(lock, timeout, [&] {
            for (const auto& event : m_events) {
                if (event.name == name) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RecordedEvent> m_events;
};

}  // namespace quorvane::testing
