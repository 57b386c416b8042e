#include "shell/event_queue.hpp"

#include "base/dispatcher.hpp"
#include "base/unicode_text.hpp"

namespace quorvane {

namespace {

constexpr std::string_view data_event = "terminal://data";

// A data event the terminal reader made: an id, a text and an end. Anything else is passed on as
// it is.
bool is_output(std::string_view name, const nlohmann::ordered_json& payload) {
    if (name != data_event || !payload.is_object()) return false;
    auto id = payload.find("id");
    auto data = payload.find("data");
    auto end = payload.find("end");
    return id != payload.end() && id->is_string() && data != payload.end() && data->is_string() && end != payload.end() &&
           end->is_number_unsigned();
}

// {"id", "data", "end"}: the text apart when it can cross as it is, else written in the JSON in
// ASCII in one pass over its plain runs (the library's writer took about four times as long for a
// flood's megabyte, on the window's main thread).
OutgoingEvent output_event(std::string name, std::string_view terminal, std::string data, std::uint64_t end) {
    OutgoingEvent event{.name = std::move(name), .payload = "{\"id\":", .apart = std::nullopt};
    append_json_string(event.payload, terminal);
    event.payload += ",\"data\":";
    if (crosses_as_it_is(data)) {
        event.payload += "null";
        event.apart = std::move(data);
    } else {
        append_json_string(event.payload, data);
    }
    event.payload += ",\"end\":";
    event.payload += std::to_string(end);
    event.payload += '}';
    return event;
}

}  // namespace

void EventQueue::push(std::string name, nlohmann::ordered_json payload) {
    if (!is_output(name, payload)) {
        m_entries.push_back(Entry{.name = std::move(name), .payload = to_json_text(payload).text});
        return;
    }
    auto& id = payload["id"].get_ref<std::string&>();
    auto& data = payload["data"].get_ref<std::string&>();
    const auto end = payload["end"].get<std::uint64_t>();
    if (auto waiting = m_output_entry.find(id); waiting != m_output_entry.end()) {
        Entry& entry = m_entries[waiting->second];
        const bool carries_on = entry.end + data.size() == end;
        if (carries_on && entry.data.size() + data.size() <= max_merged_bytes) {
            entry.data += data;
            entry.end = end;
            return;
        }
    }
    m_output_entry.insert_or_assign(id, m_entries.size());
    m_entries.push_back(Entry{.name = std::move(name), .output = true, .terminal = std::move(id), .data = std::move(data), .end = end});
}

void EventQueue::withdraw_output(std::string_view terminal) {
    if (m_output_entry.find(terminal) == m_output_entry.end()) return;
    // Every piece of its output waiting goes: a piece that could not be merged (it came from
    // another offset, or the event was full) is just as old as the attach.
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.output && entry.terminal == terminal; });
    m_output_entry.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].output) m_output_entry.insert_or_assign(m_entries[i].terminal, i);
    }
}

std::vector<OutgoingEvent> EventQueue::take() {
    std::vector<OutgoingEvent> events;
    events.reserve(m_entries.size());
    for (Entry& entry : m_entries) {
        if (entry.output) {
            events.push_back(output_event(std::move(entry.name), entry.terminal, std::move(entry.data), entry.end));
        } else {
            events.push_back(OutgoingEvent{std::move(entry.name), std::move(entry.payload)});
        }
    }
    m_entries.clear();
    m_output_entry.clear();
    return events;
}

}  // namespace quorvane
