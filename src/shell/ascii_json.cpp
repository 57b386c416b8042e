#include "shell/ascii_json.hpp"

#include "base/unicode_text.hpp"

namespace quorvane {

std::string ascii_json(std::string json) {
    std::size_t at = ascii_prefix(json);
    if (at == json.size()) return json;
    std::string out;
    out.reserve(json.size() + json.size() / 8);
    out.append(json, 0, at);
    const std::string_view text(json);
    while (at < text.size()) {
        const std::size_t run = ascii_prefix(text.substr(at));
        out.append(text.substr(at, run));
        at += run;
        if (at == text.size()) break;
        // A run stopping short of the end means a non-ASCII code point starts at `at`.
        append_json_u_escape(out, next_code_point(text, at));
    }
    return out;
}

}  // namespace quorvane
