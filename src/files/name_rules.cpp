#include "files/name_rules.hpp"

#include <array>

#include <fmt/core.h>

#include "base/unicode_text.hpp"

namespace quorvane {

namespace {

// The device names Windows reserves in every folder, whatever the extension.
constexpr std::array<std::string_view, 22> reserved_device_names = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_reserved_device_name(std::string_view stem) {
    for (std::string_view reserved : reserved_device_names) {
        if (equals_ignoring_ascii_case(stem, reserved)) return true;
    }
    return false;
}

// The characters Windows refuses in a name besides the control characters.
constexpr std::string_view forbidden_characters = "\"*/:<>?\\|";

// The stem before the first dot, without white space at its end: "CON .txt" is still CON.
std::string_view trim_end_white_space(std::string_view text) {
    std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return trimmed;
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

Result<> validate_name(std::string_view name) {
    if (trim_white_space(name).empty()) return fail("The name can't be empty.");
    const auto points = code_points(name);
    if (points.size() > max_name_length) return fail(fmt::format("The name can have at most {} characters.", max_name_length));
    for (char32_t c : points) {
        if (c < 0x80 && forbidden_characters.find(static_cast<char>(c)) != std::string_view::npos) {
            return fail(fmt::format("A name can't contain \"{}\".", static_cast<char>(c)));
        }
        if (c < 0x20) return fail("A name can't contain control characters.");
    }
    if (name.back() == '.' || name.back() == ' ') return fail("A name can't end with a dot or a space.");
    const std::string_view stem = trim_end_white_space(name.substr(0, name.find('.')));
    if (is_reserved_device_name(stem)) return fail(fmt::format("\"{}\" is reserved by Windows.", stem));
    return {};
}

}  // namespace quorvane
