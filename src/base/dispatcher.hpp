#pragma once
// The one door from the page into the back end: a command name, its arguments and a reply that
// is answered exactly once. Synchronous commands answer on the calling thread (the window's);
// asynchronous ones run on a pool, since their bodies block on the disk.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/app_state.hpp"
#include "base/command_args.hpp"
#include "base/window_shell.hpp"
#include "platform/error.hpp"

namespace quorvane {

// A success value as compact JSON text. Records keep the key order of their type, values of
// unknown shape their sorted keys, so the answer is serialised by whoever knows which it is.
struct JsonText {
    std::string text;
    // The value of the object's member "text" carried beside the JSON text, which holds null in
    // its place at `apart_at`: a document's text (UTF-8), which the window can then hand to the
    // page without parsing it there. None for most answers.
    std::optional<std::string> apart;
    std::size_t apart_at = 0;
};

// The whole JSON text of an answer: the string carried apart, if any, written in its place.
std::string joined_json(JsonText value);

using CommandResult = Result<JsonText>;

JsonText to_json_text(const nlohmann::ordered_json& value);

// Appends text as a JSON string (quotes included) in ASCII: what JSON requires escaped, and every
// character beyond ASCII as a \u escape, which the window then carries one byte a character. A
// whole document travels this way, in one pass over plain runs eight bytes at a time: much faster
// than the library's byte-by-byte writer and a second pass to escape. Bytes that are not UTF-8
// come out as U+FFFD.
void append_json_string(std::string& out, std::string_view text);
JsonText to_json_text(const nlohmann::json& value);
inline JsonText json_null() { return JsonText{"null"}; }

// A body's result as the command's answer: null for nothing, the value as JSON (through
// to_json where the record has its own form), or the message.
template <class T>
CommandResult command_answer(const Result<T>& result) {
    if (!result) return fail(result.error());
    if constexpr (std::is_void_v<T>) {
        return json_null();
    } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
        return to_json_text(*result);
    } else {
        return to_json_text(nlohmann::ordered_json(*result));
    }
}

template <class T, class ToJson>
CommandResult command_answer(const Result<T>& result, ToJson to_json) {
    if (!result) return fail(result.error());
    return to_json_text(to_json(*result));
}

// The reply channel of one call. It answers once; a reply dropped unanswered (a task the pool
// discarded at shutdown) answers "Background task failed: {}" on its way out.
class Reply {
public:
    using Sink = std::function<void(CommandResult)>;
    explicit Reply(Sink sink) : m_sink(std::move(sink)) {}
    // A moved-from reply must be empty, or its destructor would answer a second time.
    Reply(Reply&& other) noexcept : m_sink(std::exchange(other.m_sink, nullptr)) {}
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    ~Reply();

    void send(CommandResult result);

private:
    Sink m_sink;
};

// What every handler reaches: the application state and the window shell. Both are shared:
// threads a command starts (a terminal's reader, say) keep them as long as they run.
struct CommandContext {
    std::shared_ptr<AppState> state;
    std::shared_ptr<WindowShell> shell;
};

using SyncHandler = std::function<CommandResult(const CommandArgs&, CommandContext&)>;

// The body of an asynchronous command, run on the pool for blocking work.
using BlockingBody = std::function<CommandResult()>;

// The front half of an asynchronous command: reads the arguments and makes the quick checks
// that need no disk, then hands back the body. It runs on the calling thread, in the order the
// page made its calls (writes of one backup rely on that), so it must stay cheap: large values
// are moved out of the arguments, never copied.
using AsyncHandler = std::function<Result<BlockingBody>(const CommandArgs&, CommandContext&)>;

class CommandTable {
public:
    void add_sync(std::string name, SyncHandler handler);
    void add_async(std::string name, AsyncHandler handler);

    struct Entry {
        SyncHandler sync;
        AsyncHandler async;
    };
    const Entry* find(std::string_view name) const;

private:
    std::unordered_map<std::string, Entry> m_entries;
};

class Dispatcher {
public:
    Dispatcher(CommandTable table, CommandContext context);
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Answers false only when the name matches no command; the reply is then left untouched
    // for the window shell's not-found error. Otherwise the dispatcher takes the reply and
    // answers it: a synchronous command before returning, an asynchronous one always later,
    // from the pool, also when its arguments fail to read.
    bool invoke(std::string_view name, nlohmann::json args, Reply& reply);

    // Ends the pool: queued bodies are dropped (and answered), running ones finish first.
    void shut_down();

    // The same, waiting at most `patience` for the running bodies. Answers whether they all
    // ended; a body held in the kernel (a stat on a network share whose server went away) can't
    // be ended from here, and the pool is then left as it is: the caller ends the process, which
    // ends its threads, and must not destroy the dispatcher.
    bool shut_down_within(std::chrono::milliseconds patience);

private:
    // Lets bodies start until the dispatcher shuts down, and counts those that run.
    class BodyGate {
    public:
        // Whether a body may start now; each true is followed by one leave().
        bool enter();
        void leave();
        // No body starts from now on; answers once none runs, or false when one still does at
        // the deadline (none: no deadline).
        bool close_and_wait(std::optional<std::chrono::steady_clock::time_point> deadline);

    private:
        std::mutex m_mutex;
        std::condition_variable m_left;
        std::size_t m_running = 0;
        bool m_closed = false;
    };

    bool shut_down_until(std::optional<std::chrono::steady_clock::time_point> deadline);

    CommandTable m_table;
    CommandContext m_context;
    BodyGate m_gate;
    // A fixed set of threads that live until shut_down: a terminal's shell started on one is told
    // to die with the thread that started it, so none may end while terminals run.
    asio::thread_pool m_pool;
};

// The window shell's answer to a name that matches no command.
std::string command_not_found_message(std::string_view name);

}  // namespace quorvane
