#include <array>

#include <fmt/core.h>

#include "base/log.hpp"
#include "platform/fs.hpp"
#include "platform/wakeup.hpp"
#include "terminals/terminal_requests.hpp"
#include "terminals/terminal_threads.hpp"

namespace quorvane {

namespace {

// One read takes what the console has, up to 64 KiB.
constexpr std::size_t read_buffer_bytes = 64 * 1024;

// After the console closed, what is still buffered is read, but no more than the buffer keeps:
// a program that escaped the session and writes on must not hold the reader forever.
constexpr std::size_t drain_limit_bytes = TermBuf::default_limit;

}  // namespace

void deliver_output(EventSink& events, const std::string& id, Terminal& terminal) {
    TermBuf& output = terminal.output;
    if (terminal.attached) {
        OutputSlice slice = read_since(output, output.sent());
        // Only part of a character arrived: it waits for the rest.
        if (slice.end <= output.sent()) return;
        output.set_sent(slice.end);
        nlohmann::ordered_json payload;
        payload["id"] = id;
        payload["data"] = std::move(slice.data);
        payload["end"] = slice.end;
        if (auto sent = events.emit("terminal://data", std::move(payload)); !sent) {
            log_line(LogLevel::warn, fmt::format("emit data failed: {}", sent.error().message));
        }
        return;
    }
    if (output.activity()) return;
    output.set_activity(true);
    nlohmann::ordered_json payload;
    payload["id"] = id;
    if (auto sent = events.emit("terminal://activity", std::move(payload)); !sent) {
        log_line(LogLevel::warn, fmt::format("emit activity failed: {}", sent.error().message));
    }
}

void answer_cursor_queries(Terminal& terminal, std::string_view chunk) {
    // An attached view follows the output and answers; the screen catches up once it is gone.
    if (terminal.attached) return;
    terminal.screen.catch_up(terminal.output, terminal.output.total() - chunk.size());
    std::string answers = terminal.screen.follow(chunk);
    if (answers.empty()) return;
    // A queue that fails or is full has no room for keystrokes either; the program asks again.
    (void)terminal.input->push(std::move(answers));
}

void run_output_reader(std::shared_ptr<EventSink> events, std::string id, std::shared_ptr<Terminal> terminal, UniqueFd output) {
    auto buffer = std::make_unique<std::array<char, read_buffer_bytes>>();
    const Wakeup& closed = terminal->pty->console_closed;
    bool draining = false;
    std::size_t drained = 0;
    RequestScanner requests;
    for (;;) {
        if (!draining) {
            auto ready = wait_for_input(output.get(), closed);
            if (!ready) break;
            draining = *ready == Readiness::woken;
        }
        if (draining && (drained >= drain_limit_bytes || !has_input(output.get()))) break;
        // The end of output shows as 0 bytes or as EIO once every holder of the terminal is gone.
        auto n = read_some(output.get(), buffer->data(), buffer->size());
        if (!n || *n == 0) break;
        if (draining) drained += *n;

        std::string_view chunk(buffer->data(), *n);
        // Who runs is read before the lock is taken, and only when a request went by that a view
        // is there to answer. A view attaching meanwhile finds no askers noted: its answers are
        // delivered, as to the shell's own requests.
        auto request = requests.scan(chunk);
        std::vector<TrackedProcess> askers;
        if (request && terminal->attached) askers = programs_of_shell(terminal->pty->pid);

        std::lock_guard lock(terminal->output_mutex);
        const std::uint64_t start = terminal->output.total();
        terminal->output.append(chunk);
        // Only an attached view answers; whether one is attached is decided under the lock, as
        // attaching is, so no live request goes unnoted.
        if (terminal->attached) {
            if (request) {
                terminal->askers.record(start + *request, terminal->output.total(), std::move(askers));
            } else {
                terminal->askers.extend(terminal->output.total());
            }
        }
        answer_cursor_queries(*terminal, chunk);
        deliver_output(*events, id, *terminal);
    }
}

}  // namespace quorvane
