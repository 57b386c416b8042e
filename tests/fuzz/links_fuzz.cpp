// Feeds arbitrary links to the two link checks, as "field\nlink": the Details links must keep to
// their field's beginnings and length, the website opener to "https://", and neither may ever let
// a control character, white space or a double quotation mark through. The opener is given no
// PATH, so a link it accepts fails at finding the desktop's opener and nothing is started.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/shell_ops.hpp"

namespace {

using namespace quorvane;

void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "link property failed: %s\n", property);
    std::abort();
}

// The code points of strictly valid UTF-8, or none.
std::optional<std::u32string> decode_strictly(std::string_view bytes) {
    std::u32string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t value = 0;
        if (lead < 0x80) length = 1, value = lead;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
        else return std::nullopt;
        if (i + length > bytes.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            value = (value << 6) | (next & 0x3F);
        }
        if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF) return std::nullopt;
        if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
        out += value;
        i += length;
    }
    return out;
}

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

std::vector<std::string_view> beginnings_of(std::string_view field) {
    if (field == "repo" || field == "project") return {"https://github.com/"};
    if (field == "drive") return {"https://drive.google.com/", "https://docs.google.com/"};
    return {};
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
        bool begins_well = false;
        for (auto beginning : beginnings) begins_well = begins_well || (link.starts_with(beginning) && link.size() > beginning.size());
        require(begins_well, "a stored link begins with one of its field's beginnings and goes on");
    }
    if (!points) return;  // links arrive as JSON text, always UTF-8; the rest is only checked above
    bool begins_well = false;
    for (auto beginning : beginnings) begins_well = begins_well || (link.starts_with(beginning) && link.size() > beginning.size());
    bool clean = link.size() <= 2048;
    for (char32_t c : *points) clean = clean && !forbidden(c);
    require(checked.has_value() == (begins_well && clean), "a link is stored exactly when its field's rule allows it");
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
    bool clean = true;
    for (char32_t c : *points) clean = clean && !forbidden(c);
    require(accepted == (address.starts_with("https://") && clean), "an address is opened exactly when it is https:// and clean");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view field = newline == std::string_view::npos ? std::string_view("repo") : input.substr(0, newline);
    const std::string_view link = newline == std::string_view::npos ? input : input.substr(newline + 1);
    const auto points = decode_strictly(link);
    check_details_link(field, link, points);
    check_web_address(link, points);
    return 0;
}
