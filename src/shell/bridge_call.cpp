#include "shell/bridge_call.hpp"

namespace quorvane {

using nlohmann::json;

json parse_call(std::string_view call) {
    const auto line_end = call.find('\n');
    json parsed = json::parse(call.substr(0, line_end), nullptr, /*allow_exceptions=*/false);
    if (line_end == std::string_view::npos || parsed.is_discarded()) return parsed;
    if (!parsed.is_object() || parsed.value("kind", json()) != "command") return json::value_t::discarded;
    json& args = parsed["args"];
    if (args.is_null()) args = json::object();
    if (!args.is_object() || args.contains("text")) return json::value_t::discarded;
    args["text"] = std::string(call.substr(line_end + 1));
    return parsed;
}

}  // namespace quorvane
