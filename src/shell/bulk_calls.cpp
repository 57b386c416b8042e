/*
 * Whichever piece of a bulk call comes first is kept: a place's deliver callback in m_waiting, or
 * a body's result in m_early. The second piece removes it and delivers. lost and clear refuse
 * waiting places with the not-arrived message.
 */
#include "shell/bulk_calls.hpp"

#include <charconv>

#include "shell/bridge_call.hpp"

namespace quorvane {

namespace {

std::unexpected<Error> not_arrived() { return fail(std::string("The call's text did not arrive.")); }

}  // namespace

std::optional<std::uint64_t> bulk_ticket_of_path(std::string_view path) {
    if (!path.starts_with(bulk_call_path)) return std::nullopt;
    const std::string_view digits = path.substr(bulk_call_path.size());
    std::uint64_t ticket = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ticket);
    // Refuses an empty ticket, one beyond 64 bits, or trailing characters: "/call/12x" parses 12
    // but stops before "x", so it gives none.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return ticket;
}

void BulkCalls::expect(std::uint64_t ticket, Deliver deliver) {
    if (auto early = m_early.find(ticket); early != m_early.end()) {
        auto call = std::move(early->second);
        m_early.erase(early);
        return deliver(std::move(call));
    }
    // The first deliver stays in place; only the repeated expect is refused.
    if (m_waiting.contains(ticket)) return deliver(fail(std::string(unreadable_call)));
    m_waiting.emplace(ticket, std::move(deliver));
}

void BulkCalls::arrived(std::uint64_t ticket, Result<nlohmann::json> call) {
    auto waiting = m_waiting.find(ticket);
    if (waiting == m_waiting.end()) {
        // A body with no place yet is kept; a second body for the same ticket replaces the first.
        m_early.insert_or_assign(ticket, std::move(call));
        return;
    }
    auto deliver = std::move(waiting->second);
    m_waiting.erase(waiting);
    deliver(std::move(call));
}

void BulkCalls::lost(std::uint64_t ticket) {
    auto waiting = m_waiting.find(ticket);
    if (waiting == m_waiting.end()) return;
    auto deliver = std::move(waiting->second);
    m_waiting.erase(waiting);
    deliver(not_arrived());
}

void BulkCalls::clear() {
    // Moved out before any deliver runs, so a callback that calls expect or arrived changes only
    // the emptied members, not the map being looped over.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    m_early.clear();
    for (auto& [ticket, deliver] : waiting) deliver(not_arrived());
}

}  // namespace quorvane
