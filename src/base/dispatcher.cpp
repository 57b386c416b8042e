#include "base/dispatcher.hpp"

#include <cstring>
#include <exception>
#include <thread>

#include <asio/post.hpp>
#include <fmt/core.h>

#include "base/log.hpp"
#include "base/unicode_text.hpp"

namespace quorvane {

namespace {

// The bodies block on the disk, not on the processor: many may wait at once.
std::size_t blocking_pool_size() { return std::max<std::size_t>(16, 4 * std::thread::hardware_concurrency()); }

std::unexpected<Error> background_failure(std::string_view why) {
    return fail(fmt::format("Background task failed: {}", why));
}

// A failure that names its operation is a step of the program's own that went wrong (a store not
// written, a terminal not started): worth a line for whoever reads the log later. A refusal of
// the page's arguments names none and is only answered.
CommandResult logged(std::string_view command, CommandResult result) {
    if (!result && !result.error().operation.empty()) {
        log_line(LogLevel::warn, fmt::format("command {} failed ({}): {}", command, result.error().operation, result.error().message));
    }
    return result;
}

}  // namespace

JsonText to_json_text(const nlohmann::ordered_json& value) {
    // Names read from disk may hold bytes that are not UTF-8; they are shown with U+FFFD.
    return JsonText{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

namespace {

constexpr std::uint64_t every_byte(unsigned char value) { return 0x0101010101010101ull * value; }

// Whether any byte of a word is zero.
constexpr bool has_zero_byte(std::uint64_t word) { return ((word - every_byte(1)) & ~word & every_byte(0x80)) != 0; }

// Whether every byte of a word is ASCII that a JSON string holds as it is: no control character,
// quote, backslash or byte beyond ASCII.
bool plain_word(std::uint64_t word) {
    if (word & every_byte(0x80)) return false;
    const bool control = ((word - every_byte(0x20)) & ~word & every_byte(0x80)) != 0;
    return !control && !has_zero_byte(word ^ every_byte('"')) && !has_zero_byte(word ^ every_byte('\\'));
}

bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// How many bytes from the start of a text are plain, eight at a time where they can be.
std::size_t plain_run(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if (!plain_word(word)) break;
    }
    while (at < text.size() && plain_byte(static_cast<unsigned char>(text[at]))) ++at;
    return at;
}

// The one escape of an ASCII byte that is not plain: two characters, or six.
std::string_view short_escape(unsigned char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: return {};
    }
}

// Walks a text as the JSON string writes it: plain runs, then one character to escape at a time.
template <class Run, class Escape>
void walk_json_string(std::string_view text, Run run, Escape escape) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t plain = plain_run(text.substr(at));
        if (plain > 0) run(text.substr(at, plain));
        at += plain;
        if (at == text.size()) break;
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            escape(static_cast<char32_t>(c));
            ++at;
        } else {
            escape(next_code_point(text, at));
        }
    }
}

// Texts up to this size (a piece of a large answer is one mebibyte) are written in one pass: counting
// the escapes first took longer than writing them (10 MB with a dash on every line: 19 ms, now 7.5).
constexpr std::size_t counted_json_string_bytes = 4 * 1024 * 1024;

std::size_t escaped_length(char32_t code_point) {
    if (code_point < 0x80 && !short_escape(static_cast<unsigned char>(code_point)).empty()) return 2;
    return code_point < 0x10000 ? 6 : 12;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    if (text.size() <= counted_json_string_bytes) {
        // Room for an eighth more, grown only for a text with more escapes than that.
        out.reserve(out.size() + text.size() + text.size() / 8 + 2);
    } else {
        // Room for all of it at once: a document's reply grown as it was written (a line feed is
        // two characters there) was copied again into twice the memory.
        std::size_t length = 2;
        walk_json_string(text, [&](std::string_view plain) { length += plain.size(); }, [&](char32_t c) { length += escaped_length(c); });
        out.reserve(out.size() + length);
    }
    out += '"';
    walk_json_string(
        text, [&](std::string_view plain) { out.append(plain); },
        [&](char32_t c) {
            const std::string_view escape = c < 0x80 ? short_escape(static_cast<unsigned char>(c)) : std::string_view();
            if (!escape.empty()) {
                out.append(escape);
            } else {
                append_json_u_escape(out, c);
            }
        });
    out += '"';
}

std::string joined_json(JsonText value) {
    if (!value.apart) return std::move(value.text);
    constexpr std::string_view placeholder = "null";
    std::string joined(value.text, 0, value.apart_at);
    append_json_string(joined, *value.apart);
    joined.append(value.text, value.apart_at + placeholder.size());
    return joined;
}

JsonText to_json_text(const nlohmann::json& value) {
    return JsonText{value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Reply::~Reply() {
    if (m_sink) send(background_failure("the task was dropped before it ran"));
}

void Reply::send(CommandResult result) {
    if (!m_sink) return;
    auto sink = std::move(m_sink);
    m_sink = nullptr;
    sink(std::move(result));
}

void CommandTable::add_sync(std::string name, SyncHandler handler) { m_entries[std::move(name)] = Entry{std::move(handler), {}}; }

void CommandTable::add_async(std::string name, AsyncHandler handler) { m_entries[std::move(name)] = Entry{{}, std::move(handler)}; }

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
    auto it = m_entries.find(std::string(name));
    return it == m_entries.end() ? nullptr : &it->second;
}

Dispatcher::Dispatcher(CommandTable table, CommandContext context)
    : m_table(std::move(table)), m_context(std::move(context)), m_pool(blocking_pool_size()) {}

Dispatcher::~Dispatcher() { shut_down(); }

bool Dispatcher::BodyGate::enter() {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    ++m_running;
    return true;
}

void Dispatcher::BodyGate::leave() {
    std::lock_guard lock(m_mutex);
    --m_running;
    m_left.notify_all();
}

bool Dispatcher::BodyGate::close_and_wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(m_mutex);
    m_closed = true;
    const auto none_running = [this] { return m_running == 0; };
    if (!deadline) {
        m_left.wait(lock, none_running);
        return true;
    }
    return m_left.wait_until(lock, *deadline, none_running);
}

void Dispatcher::shut_down() { shut_down_until(std::nullopt); }

bool Dispatcher::shut_down_within(std::chrono::milliseconds patience) { return shut_down_until(std::chrono::steady_clock::now() + patience); }

bool Dispatcher::shut_down_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!m_gate.close_and_wait(deadline)) return false;
    // Nothing runs behind the closed gate: no thread of the pool is in a body any more, and the
    // join returns at once.
    m_pool.stop();
    m_pool.join();
    return true;
}

bool Dispatcher::invoke(std::string_view name, nlohmann::json args, Reply& reply) {
    const CommandTable::Entry* entry = m_table.find(name);
    if (!entry) return false;

    if (entry->sync) {
        try {
            CommandArgs reader(name, args);
            reply.send(logged(name, entry->sync(reader, m_context)));
        } catch (const std::exception& e) {
            // This runs on the window's thread: a throw would end the process, so the call is
            // answered with what went wrong.
            log_line(LogLevel::error, fmt::format("command {} failed: {}", name, e.what()));
            reply.send(fail(fmt::format("{} failed: {}", name, e.what())));
        }
        return true;
    }

    Result<BlockingBody> body = fail(std::string());
    try {
        CommandArgs reader(name, args);
        body = entry->async(reader, m_context);
    } catch (const std::exception& e) {
        log_line(LogLevel::error, fmt::format("command {} failed: {}", name, e.what()));
        body = background_failure(e.what());
    }
    asio::post(m_pool, [this, command = std::string(name), body = std::move(body), reply = Reply(std::move(reply))]() mutable {
        // After shut_down a body queued behind the running ones is dropped, and its reply answers
        // on its way out.
        if (!m_gate.enter()) return;
        struct Leave {
            BodyGate& gate;
            ~Leave() { gate.leave(); }
        } leave{m_gate};
        if (!body) return reply.send(logged(command, fail(body.error())));
        try {
            reply.send(logged(command, (*body)()));
        } catch (const std::exception& e) {
            // An escaping exception would end the process; the call is answered instead.
            log_line(LogLevel::error, fmt::format("command {} failed: {}", command, e.what()));
            reply.send(background_failure(e.what()));
        } catch (...) {
            reply.send(background_failure("unknown error"));
        }
    });
    return true;
}

std::string command_not_found_message(std::string_view name) { return fmt::format("Command {} not found.", name); }

}  // namespace quorvane
