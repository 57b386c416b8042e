#include "terminals/terminal.hpp"

#include <fmt/core.h>

#include "app/log.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace quorvane {

Result<> InputQueue::push(std::string bytes) {
    {
        std::lock_guard lock(m_mutex);
        if (m_failure) return fail(*m_failure);
        if (bytes.empty()) return {};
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
        if (auto written = write_all(m_input.get(), bytes); !written) {
            log_line(LogLevel::warn, fmt::format("terminal input failed: {}", written.error().message));
            std::lock_guard lock(m_mutex);
            m_failure = written.error();
            m_queue.clear();
            break;
        }
    }
    m_input.reset();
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

bool console_closed(PtyProcess& pty) {
    std::lock_guard lock(pty.console_mutex);
    return !pty.console.valid();
}

}  // namespace quorvane
