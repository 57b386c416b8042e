#include "terminals/terminal.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/core.h>

#include "base/log.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/pty.hpp"
#include "terminals/spawn.hpp"

namespace quorvane {

Result<> InputQueue::push(std::string bytes) {
    {
        std::lock_guard lock(m_mutex);
        if (m_failure) return fail(*m_failure);
        if (bytes.empty()) return {};
        if (bytes.size() > input_queue_limit_bytes - std::min(m_waiting_bytes, input_queue_limit_bytes)) {
            return fail(fmt::format("the input is too large: more than {} MiB would wait for the program in the terminal to read it",
                                    input_queue_limit_bytes / (1024 * 1024)));
        }
        m_waiting_bytes += bytes.size();
        m_queue.push_back(std::move(bytes));
    }
    m_changed.notify_one();
    return {};
}

void InputQueue::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_queue.clear();
        m_waiting_bytes = 0;
    }
    m_changed.notify_one();
}

void InputQueue::run_writer() {
    for (;;) {
        std::string bytes;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopped || !m_queue.empty(); });
            if (m_stopped) break;
            bytes = std::move(m_queue.front());
            m_queue.pop_front();
        }
        auto written = write_all(m_input.get(), bytes);
        std::lock_guard lock(m_mutex);
        m_waiting_bytes -= std::min(m_waiting_bytes, bytes.size());
        if (!written) {
            log_line(LogLevel::warn, fmt::format("terminal input failed: {}", written.error().message));
            m_failure = written.error();
            m_queue.clear();
            m_waiting_bytes = 0;
            break;
        }
    }
    m_input.reset();
}

Result<> Terminal::write(std::string bytes) {
    if (bytes.empty()) return {};
    // Input for a console that is gone would be queued for nobody.
    constexpr Operation writing_input{"write terminal input", "Terminal input failed"};
    if (console_closed(*pty)) return fail_during(writing_input, system_error(EIO));
    if (auto queued = input->push(std::move(bytes)); !queued) return fail_during(writing_input, queued.error());
    return {};
}

bool Terminal::answer_too_late(std::uint64_t answer_to) {
    std::optional<std::vector<TrackedProcess>> asked;
    {
        std::lock_guard lock(output_mutex);
        asked = askers.askers_of(answer_to);
    }
    // The shell's own requests, and output where no request was noted, are answered as ever.
    if (!asked || asked->empty()) return false;
    // A program reads answers raw; in line mode it has stopped reading them (it is ending), and
    // the shell would find the answer at the start of the next line it reads.
    if (in_line_mode(*pty)) return true;
    // Reading /proc happens outside the lock, which the reader needs for every piece of output.
    return every_asker_ended(*asked);
}

Result<> Terminal::resize(std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard lock(pty->console_mutex);
    if (!pty->console.valid()) return {};
    const PtySize size = clamp_console_size(cols, rows);
    if (auto resized = set_pty_size(pty->console.get(), size); !resized) {
        return fail_during({"resize terminal", "Resize failed"}, resized.error());
    }
    std::lock_guard output_lock(output_mutex);
    // The output so far was laid out at the size before.
    screen.catch_up(output, output.total());
    screen.resize(size);
    return {};
}

OutputSlice Terminal::attach(std::uint64_t since, EventSink& events, std::string_view id) {
    std::lock_guard lock(output_mutex);
    OutputSlice slice = read_since(output, since);
    // The output emitted so far ends at or before the answer's end. Left waiting, it would take
    // the output after the attach on, and the view would write the answered bytes again.
    events.withdraw_output(id);
    output.set_sent(slice.end);
    output.set_activity(false);
    attached = true;
    return slice;
}

void Terminal::detach() {
    std::lock_guard lock(output_mutex);
    attached = false;
}

void close_pty(PtyProcess& pty) {
    {
        std::lock_guard lock(pty.job_mutex);
        if (pty.job_open) {
            pty.job_open = false;
            end_session(pty.pid);
        }
    }
    UniqueFd console;
    {
        std::lock_guard lock(pty.console_mutex);
        console = std::move(pty.console);
    }
    if (console.valid()) {
        console.reset();
        pty.console_closed.signal();
    }
}

bool in_line_mode(PtyProcess& pty) {
    std::lock_guard lock(pty.console_mutex);
    return pty.console.valid() && pty_in_line_mode(pty.console.get());
}

bool console_closed(PtyProcess& pty) {
    std::lock_guard lock(pty.console_mutex);
    return !pty.console.valid();
}

}  // namespace quorvane
