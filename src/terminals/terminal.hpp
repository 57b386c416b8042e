#pragma once
// One running terminal: its shell on a pseudo terminal, the input waiting to be written, and the
// output kept for views.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/events.hpp"
#include "platform/error.hpp"
#include "platform/unique_fd.hpp"
#include "platform/wakeup.hpp"
#include "terminals/request_askers.hpp"
#include "terminals/screen_state.hpp"
#include "terminals/term_buf.hpp"
#include "terminals/tracked_process.hpp"

namespace quorvane {

// What a terminal runs: PowerShell, or PowerShell starting Claude Code (anew, or continuing).
enum class TerminalKind { pwsh, claude, claude_continue };

// The shell process and its pseudo terminal; shared by the terminal and its exit watcher.
struct PtyProcess {
    std::uint32_t pid = 0;
    std::uint64_t created = 0;  // 0 when it could not be read
    UniqueFd process;           // handle on the shell, closed when the record goes

    // The shell's session, its "job": ending it ends the shell and all it started. Ended once.
    std::mutex job_mutex;
    bool job_open = true;

    // The console (the master side used for size changes), present until closed.
    std::mutex console_mutex;
    UniqueFd console;
    // Set when the console is closed: the reader drains what is left and stops.
    Wakeup console_closed;

    PtyProcess(std::uint32_t pid, std::uint64_t created, UniqueFd process, UniqueFd console, Wakeup console_closed)
        : pid(pid), created(created), process(std::move(process)), console(std::move(console)), console_closed(std::move(console_closed)) {}
};

// Keyboard input of one terminal, written in order by the terminal's own writer thread, so that a
// shell that does not read its input never blocks the window's thread.
// Input waiting for a shell that does not read is held at most this long: beyond it a write is
// refused, so a paste into a stuck program can't grow the back end without bound.
inline constexpr std::size_t input_queue_limit_bytes = 8 * 1024 * 1024;

class InputQueue {
public:
    explicit InputQueue(UniqueFd input) : m_input(std::move(input)) {}

    // Queues the bytes; fails at once when an earlier write failed, and refuses bytes that would
    // leave more than input_queue_limit_bytes waiting.
    Result<> push(std::string bytes);

    // The writer thread's body: writes until stop() (queued input is then dropped) or a failure.
    void run_writer();

    void stop();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_queue;
    std::size_t m_waiting_bytes = 0;  // queued, and being written
    std::optional<Error> m_failure;
    bool m_stopped = false;
    UniqueFd m_input;
};

struct Terminal {
    std::string workfolder_id;
    // What it was started as, and in which folder below the Workfolder's: a page that lost its
    // views (its process ended) asks for them to show the terminal again.
    TerminalKind kind = TerminalKind::pwsh;
    std::optional<std::string> subdir;
    // The order of starts: set by the registry as it adds the terminal, before anyone else sees it.
    std::uint64_t serial = 0;
    std::shared_ptr<PtyProcess> pty;
    std::shared_ptr<InputQueue> input;

    // The kept output and what the attached view has been sent. The reader holds the lock while
    // it emits, so the events of one terminal leave in offset order. Lock order: the console's
    // lock, then this one.
    std::mutex output_mutex;
    TermBuf output;
    std::atomic<bool> attached = false;  // written only under output_mutex
    // The screen as the output left it, also under output_mutex: while no view is attached, the
    // terminal answers the program's cursor-position queries from it. It follows the output only
    // while no view is attached, and catches up when it is needed again.
    ScreenState screen;
    // Who the shell ran when requests went by in the output, also under output_mutex.
    RequestAskers askers;

    Terminal(std::string workfolder_id, std::shared_ptr<PtyProcess> pty, std::shared_ptr<InputQueue> input)
        : workfolder_id(std::move(workfolder_id)), pty(std::move(pty)), input(std::move(input)) {}
    ~Terminal() {
        if (input) input->stop();
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Queues keyboard input for the shell; nothing to write never fails, whatever became of the
    // console. Fails with "Terminal input failed: ..." once the console is closed or the queue
    // refuses the bytes.
    Result<> write(std::string bytes);

    // Whether the view's answer to a request in the output up to `answer_to` comes too late: it
    // answers programs the shell ran, and they have all ended or the terminal is back in line
    // mode, so the shell would read the answer as typed text.
    bool answer_too_late(std::uint64_t answer_to);

    // Sets the console's size, clamped to what a console accepts, and the screen's with it. A
    // closed console has no size to change. Takes the console's lock, then the output lock.
    Result<> resize(std::uint16_t cols, std::uint16_t rows);

    // Attaches a view: answers the output it has not seen since that offset, counts it as sent,
    // clears the activity mark and withdraws the terminal's output events still waiting to leave
    // (the answer holds them), all under the output lock.
    OutputSlice attach(std::uint64_t since, EventSink& events, std::string_view id);

    // Detaches the view: output from now on is reported as activity.
    void detach();
};

// Ends the shell's session, then closes the console; each exactly once, from any thread.
void close_pty(PtyProcess& pty);

// Whether the console reads whole lines; false once it is closed.
bool in_line_mode(PtyProcess& pty);

// Whether the console is closed (input can no longer reach the shell).
bool console_closed(PtyProcess& pty);

}  // namespace quorvane
