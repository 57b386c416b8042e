#include "shell/event_queue.hpp"

#include <cstring>

#include "base/dispatcher.hpp"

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

// Whether a text can cross as it is, as a string argument: ASCII (one byte a character all the way
// into the page) and no NUL (the argument ends at one). Eight bytes at a time.
bool crosses_as_it_is(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        // A byte beyond ASCII, or a zero byte.
        if ((word | ((word - ones) & ~word)) & high_bits) return false;
    }
    for (; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == 0 || byte >= 0x80) return false;
    }
    return true;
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
