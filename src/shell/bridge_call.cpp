#include "shell/bridge_call.hpp"

#include "base/command_args.hpp"
#include "base/unicode_text.hpp"

namespace quorvane {

using nlohmann::json;

namespace {

// The JSON line of a call whose text follows it: a command object with no `text` of its own, its
// arguments an object. Discarded otherwise.
json command_head(std::string_view line) {
    json parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.value("kind", json()) != "command") return json::value_t::discarded;
    json& args = parsed["args"];
    if (args.is_null()) args = json::object();
    if (!args.is_object() || args.contains("text")) return json::value_t::discarded;
    return parsed;
}

}  // namespace

json parse_call(std::string_view call) {
    const auto line_end = call.find('\n');
    if (line_end == std::string_view::npos) return json::parse(call, nullptr, /*allow_exceptions=*/false);
    json parsed = command_head(call.substr(0, line_end));
    if (!parsed.is_discarded()) parsed["args"]["text"] = std::string(call.substr(line_end + 1));
    return parsed;
}

Result<json> read_bulk_body(CallBody body) {
    json call = command_head(body.head);
    if (call.is_discarded() || !call.value("name", json()).is_string()) return fail(std::string(unreadable_call));
    if (!is_valid_utf8(body.text)) {
        return fail(argument_error(call["name"].get<std::string>(), "text", "the text is not UTF-8"));
    }
    call["args"]["text"] = std::move(body.text);
    return call;
}

}  // namespace quorvane
