#pragma once
// Events on their way to the page. A terminal's output that has not left yet is merged into the
// "terminal://data" event of that terminal still waiting, so that a shell flooding its console
// costs the page one event per delivery, however many reads the output took.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane {

// One event as the page receives it: its name and its payload as JSON text. A terminal's output in
// ASCII without NUL comes apart, as it is: the payload holds null for its "data", and the page puts
// it there, so that a flood is neither escaped here nor parsed there.
struct OutgoingEvent {
    std::string name;
    std::string payload;
    std::optional<std::string> apart;
};

class EventQueue {
public:
    // Adds an event behind those waiting. Output that carries on exactly where the terminal's
    // waiting output ends is appended to it, whose end moves on; output from elsewhere (the
    // terminal was attached again at another offset) or beyond the size one event may reach
    // starts an event of its own, so that the page's rule of dropping output it already has, by
    // its end, still sees each piece as it was.
    void push(std::string name, nlohmann::ordered_json payload);

    // Drops the terminal's output still waiting: a view attached again, and the reply it got
    // holds all of it. Were it kept, output after the attach that carries on from it would be
    // appended to it, and the page, which drops only events ending at or before the reply's end,
    // would write the replayed bytes again.
    void withdraw_output(std::string_view terminal);

    // Everything waiting, in the order it came (merged output keeps its first place), and the
    // queue is empty again.
    std::vector<OutgoingEvent> take();

    bool empty() const { return m_entries.empty(); }

    // The most text one merged event carries: what a terminal keeps of its output.
    static constexpr std::size_t max_merged_bytes = 1024 * 1024;

private:
    struct Entry {
        std::string name;
        bool output = false;
        // Output waiting for the page: the terminal, the text and the offset it reaches. Its
        // payload is written only when it leaves, so merging stays an append.
        std::string terminal;
        std::string data;
        std::uint64_t end = 0;
        // Any other event: its payload, written when it came.
        std::string payload;
    };
    std::vector<Entry> m_entries;
    // Which entry holds each terminal's latest waiting output.
    std::map<std::string, std::size_t, std::less<>> m_output_entry;
};

}  // namespace quorvane
