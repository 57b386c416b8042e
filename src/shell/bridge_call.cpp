#include "shell/bridge_call.hpp"

#include <fmt/core.h>

#include "base/command_args.hpp"
#include "base/json_strict.hpp"
#include "base/unicode_text.hpp"
#include "platform/try.hpp"

namespace quorvane {

using nlohmann::json;

namespace {

std::unexpected<Error> unreadable() { return fail(std::string(unreadable_call)); }

// A call's JSON text read whole. A key given twice anywhere refuses the call, whichever of its
// values a reader would keep: inside a command's arguments with the argument error for the
// argument that holds it, elsewhere as a call that can't be read.
Result<json> read_call_json(std::string_view text) {
    auto read = parse_json_noting_repeat(text);
    if (!read) return unreadable();
    const auto& repeated = read->repeated_key;
    if (repeated.empty()) return std::move(read->value);
    const json& call = read->value;
    if (repeated.size() < 2 || repeated.front() != "args" || !call.is_object() || call.value("kind", json()) != "command") return unreadable();
    auto name = call.find("name");
    if (name == call.end() || !name->is_string() || !call.at("args").is_object()) return unreadable();
    const std::string reason = repeated.size() == 2 ? std::string("the key is given twice") : fmt::format("the key \"{}\" is given twice", repeated.back());
    return fail(argument_error(name->get_ref<const std::string&>(), repeated[1], reason));
}

// The JSON line of a call whose text follows it: a command object with no `text` of its own, its
// arguments an object.
Result<json> command_head(std::string_view line) {
    json parsed = TRY(read_call_json(line));
    if (!parsed.is_object() || parsed.value("kind", json()) != "command") return unreadable();
    json& args = parsed["args"];
    if (args.is_null()) args = json::object();
    if (!args.is_object() || args.contains("text")) return unreadable();
    return parsed;
}

}  // namespace

Result<json> parse_call(std::string_view call) {
    const auto line_end = call.find('\n');
    if (line_end == std::string_view::npos) {
        json parsed = TRY(read_call_json(call));
        if (!parsed.is_object()) return unreadable();
        return parsed;
    }
    json parsed = TRY(command_head(call.substr(0, line_end)));
    parsed["args"]["text"] = std::string(call.substr(line_end + 1));
    return parsed;
}

Result<json> read_bulk_body(CallBody body) {
    json call = TRY(command_head(body.head));
    if (!call.value("name", json()).is_string()) return unreadable();
    if (!is_valid_utf8(body.text)) {
        return fail(argument_error(call["name"].get<std::string>(), "text", "the text is not UTF-8"));
    }
    call["args"]["text"] = std::move(body.text);
    return call;
}

}  // namespace quorvane
