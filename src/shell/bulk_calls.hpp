#pragma once
// Bulk calls: a call whose text is large comes in two pieces. Its place among the page's calls is
// taken by a small script message naming a ticket, in the order the page made its calls; its body
// (the call's JSON line, a line feed, the text as UTF-8) comes by a POST to the app's scheme under
// that ticket, which WebKit delivers without the JSON escaping and script-value conversion that a
// script message costs. Either piece may arrive first: this matches them up. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane {

// The page's path for a bulk call's body: "/call/{ticket}" on the app's origin.
inline constexpr std::string_view bulk_call_path = "/call/";

// The request header in which the page gives the most bytes a bulk call's body can have (three for
// each UTF-16 unit of its text): WebKit gives such a request no Content-Length, and a body read
// without knowing its size was copied each time its buffer grew.
inline constexpr const char* bulk_bound_header = "X-Body-Bound";

// The ticket of a bulk call's body path, or none for any other path.
std::optional<std::uint64_t> bulk_ticket_of_path(std::string_view path);

class BulkCalls {
public:
    // Receives the call read from its body, or the refusal for the page.
    using Deliver = std::function<void(Result<nlohmann::json>)>;

    // The call's place was taken: it is delivered once its body is in (at once if it already is).
    // A ticket already waiting is refused.
    void expect(std::uint64_t ticket, Deliver deliver);

    // A body was read (or refused): handed to its call's place, or kept until that comes.
    void arrived(std::uint64_t ticket, Result<nlohmann::json> call);

    // The page says the body will not come (its POST failed): the place waiting is refused.
    void lost(std::uint64_t ticket);

    // The page is gone: every place still waiting is refused, and bodies kept are dropped.
    void clear();

private:
    std::map<std::uint64_t, Deliver> m_waiting;
    std::map<std::uint64_t, Result<nlohmann::json>> m_early;
};

}  // namespace quorvane
