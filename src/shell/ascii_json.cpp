#include "shell/ascii_json.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/unicode_text.hpp"

namespace quorvane {

namespace {

// Where the first byte outside ASCII is, eight bytes at a time.
std::size_t ascii_prefix(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if (word & 0x8080808080808080ull) break;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    return at;
}

}  // namespace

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
        append_json_u_escape(out, next_code_point(text, at));
    }
    return out;
}

}  // namespace quorvane
