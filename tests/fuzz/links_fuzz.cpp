// Feeds arbitrary links to the two link checks, as "field\nlink": the Details links must keep to
// their field's beginnings and length, the website opener to "https://", and neither may ever let
// a control character, white space or a double quotation mark through. The opener is given no
// PATH, so a link it accepts fails at finding the desktop's opener and nothing is started.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/shell_ops.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace quorvane;
using fuzz::decode_utf8_strictly;
using fuzz::require;

// White space by the Unicode White_Space property, the double quotation mark and the C0 and C1
// controls, listed here rather than taken from the code under test.
bool forbidden(char32_t c) {
    if (c <= 0x20 || c == U'"' || (c >= 0x7F && c <= 0xA0)) return true;
    if (c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000) return true;
    return false;
}

// Whether any byte is a C0 control or DEL: refused however the rest of the link is spelled.
bool has_control_byte(std::string_view bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

bool has_forbidden(const std::u32string& points) {
    for (char32_t c : points) {
        if (forbidden(c)) return true;
    }
    return false;
}

std::vector<std::string_view> beginnings_of(std::string_view field) {
    if (field == "repo" || field == "project") return {"https://github.com/"};
    if (field == "drive") return {"https://drive.google.com/", "https://docs.google.com/"};
    return {};
}

// Whether the link begins with one of the beginnings and goes on after it.
bool begins_well(std::string_view link, const std::vector<std::string_view>& beginnings) {
    for (auto beginning : beginnings) {
        if (link.starts_with(beginning) && link.size() > beginning.size()) return true;
    }
    return false;
}

void check_details_link(std::string_view field, std::string_view link, const std::optional<std::u32string>& points) {
    const auto checked = validate_link(field, link);
    if (link.empty()) {
        require(checked.has_value(), "an empty link is always allowed");
        return;
    }
    const auto beginnings = beginnings_of(field);
    if (beginnings.empty()) {
        require(!checked && checked.error().message == "Unknown link.", "a link in an unknown field is refused");
        return;
    }
    if (checked) {
        require(!has_control_byte(link), "a stored link holds no control character");
        require(link.size() <= 2048, "a stored link is at most 2048 bytes");
        require(begins_well(link, beginnings), "a stored link begins with one of its field's beginnings and goes on");
    }
    // Links arrive as JSON text, always UTF-8; other bytes are only held to the checks above.
    if (!points) return;
    const bool allowed = begins_well(link, beginnings) && link.size() <= 2048 && !has_forbidden(*points);
    require(checked.has_value() == allowed, "a link is stored exactly when its field's rule allows it");
}

void check_web_address(std::string_view address, const std::optional<std::u32string>& points) {
    const DesktopServices nowhere{.path_variable = "", .session_bus = std::nullopt};
    const auto opened = open_url(nowhere, address);
    require(!opened.has_value(), "with no PATH nothing is opened");
    const bool accepted = opened.error().message != "Invalid link.";
    if (accepted) {
        require(address.starts_with("https://"), "only https:// addresses are opened");
        require(!has_control_byte(address), "an opened address holds no control character");
    }
    if (!points) return;
    require(accepted == (address.starts_with("https://") && !has_forbidden(*points)), "an address is opened exactly when it is https:// and clean");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view field = newline == std::string_view::npos ? std::string_view("repo") : input.substr(0, newline);
    const std::string_view link = newline == std::string_view::npos ? input : input.substr(newline + 1);
    const auto points = decode_utf8_strictly(link);
    check_details_link(field, link, points);
    check_web_address(link, points);
    return 0;
}
