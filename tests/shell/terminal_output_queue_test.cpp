// A terminal's output on its whole way to the page: the reader fills the buffer and emits, the
// window's queue holds the events while the page is busy, and a view that attaches again meanwhile
// gets its reply. The page must then find every byte exactly once.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "shell/event_queue.hpp"
#include "support/eventually.hpp"
#include "terminals/terminal.hpp"
#include "terminals/terminal_threads.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using testing::eventually;

// The window's side of emitting: every event waits in the queue until the page takes a batch.
class QueuedSink final : public EventSink {
public:
    Result<> emit(std::string_view name, nlohmann::ordered_json payload) override {
        std::lock_guard lock(m_mutex);
        m_queue.push(std::string(name), std::move(payload));
        return {};
    }
    void withdraw_output(std::string_view terminal_id) override {
        std::lock_guard lock(m_mutex);
        m_queue.withdraw_output(terminal_id);
    }
    std::vector<OutgoingEvent> take() {
        std::lock_guard lock(m_mutex);
        return m_queue.take();
    }

private:
    std::mutex m_mutex;
    EventQueue m_queue;
};

// What the page's view of one terminal shows, by the page's rules: a reply is written whole
// (after clearing the view on a reset), a data event only when it ends beyond what is shown.
struct PageView {
    std::string screen;
    std::uint64_t offset = 0;

    void replay(const OutputSlice& slice) {
        if (slice.reset) screen.clear();
        screen += slice.data;
        offset = slice.end;
    }
    void receive(const std::vector<OutgoingEvent>& batch) {
        for (const auto& event : batch) {
            if (event.name != "terminal://data") continue;
            json payload = json::parse(event.payload);
            const std::string data = event.apart ? *event.apart : payload["data"].get<std::string>();
            const auto end = payload["end"].get<std::uint64_t>();
            if (end <= offset) continue;
            screen += data;
            offset = end;
        }
    }
};

std::string numbered_lines(int from, int to) {
    std::string text;
    for (int n = from; n <= to; ++n) text += fmt::format("line {}\n", n);
    return text;
}

class OutputThroughTheQueue : public ::testing::Test {
protected:
    OutputThroughTheQueue() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        m_write_end = UniqueFd(fds[1]);
        // A terminal without a console: the pipe stands in for its output.
        auto pty = std::make_shared<PtyProcess>(0, 0, UniqueFd(), UniqueFd(), Wakeup::create().value());
        terminal = std::make_shared<Terminal>("wf", pty, nullptr);
        m_reader = std::jthread(run_output_reader, sink, id, terminal, UniqueFd(fds[0]));
    }
    ~OutputThroughTheQueue() override {
        m_write_end.reset();
        m_reader.join();
    }

    // Prints the text and waits until the reader has taken all of it in (and emitted it).
    void print(const std::string& text) {
        ASSERT_EQ(::write(m_write_end.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
        m_printed += text.size();
        ASSERT_TRUE(eventually(
            [&] {
                std::lock_guard lock(terminal->output_mutex);
                return terminal->output.total() == m_printed;
            },
            std::chrono::seconds(20)));
    }

    const std::string id = "t";
    std::shared_ptr<QueuedSink> sink = std::make_shared<QueuedSink>();
    std::shared_ptr<Terminal> terminal;

private:
    UniqueFd m_write_end;
    std::uint64_t m_printed = 0;
    std::jthread m_reader;
};

// The page attaches again while output it has not taken in yet still waits: it caught up after
// falling behind (attached all along), or its tab was hidden and shown again before anything new
// was printed. Either way the reply ends where the waiting output ends, so what is printed next
// carries on from both.
TEST_F(OutputThroughTheQueue, AnAttachAgainLeavesNoOutputToBeWrittenTwice) {
    for (const bool hidden_meanwhile : {false, true}) {
        SCOPED_TRACE(hidden_meanwhile ? "hidden and shown again" : "caught up while attached");
        PageView page;
        page.replay(terminal->attach(page.offset, *sink, id));
        page.receive(sink->take());
        const std::string before = page.screen;

        print(numbered_lines(1, 20));
        if (hidden_meanwhile) terminal->detach();
        page.replay(terminal->attach(page.offset, *sink, id));
        print(numbered_lines(21, 40));
        page.receive(sink->take());

        EXPECT_EQ(page.screen, before + numbered_lines(1, 40));
        std::lock_guard lock(terminal->output_mutex);
        EXPECT_EQ(page.offset, terminal->output.total());
    }
}

}  // namespace
}  // namespace quorvane
