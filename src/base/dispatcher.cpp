#include "base/dispatcher.hpp"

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

// The length of the text written as a JSON string, quotes included.
std::size_t json_string_length(std::string_view text) {
    std::size_t length = text.size() + 2;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        const bool short_escape = c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t';
        length += short_escape ? 1 : 5;
    }
    return length;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    if (!is_valid_utf8(text)) {
        out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    // Room for all of it at once: a document's reply grown as it was written (a line feed is two
    // characters there) was copied again into twice the memory, which cost more than this count.
    out.reserve(out.size() + json_string_length(text));
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\u{:04x}", c); break;
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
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

void Dispatcher::shut_down() {
    m_pool.stop();
    m_pool.join();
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
    asio::post(m_pool, [command = std::string(name), body = std::move(body), reply = Reply(std::move(reply))]() mutable {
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
