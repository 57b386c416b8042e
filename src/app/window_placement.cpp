/*
 * Stores the main window's placement in window.json and decides at start how much of it to apply.
 * read_window_state_record parses the stored object with every field optional, a missing number
 * counting as zero. read_window_state falls back to all zeros when the file is missing or
 * unreadable. At start, size_fits and usable_position check the saved size and position against
 * the monitors' work areas. At exit, state_to_save picks what to store, keeping the placement a
 * maximized window had before it was maximized.
 */
#include "app/window_placement.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/store.hpp"

namespace quorvane {

namespace {

using nlohmann::json;

// The largest size a window system takes for one side of a window.
constexpr std::uint32_t max_window_side = 32767;
// How much of the window must lie across a work area, and how far above its bottom the top
// edge must stay, for the user to reach the title bar.
constexpr std::int64_t min_overlap = 100;
constexpr std::int64_t min_above_bottom = 50;

// A missing member reads as 0. An integer must fit int32 whether the parser holds it as unsigned
// or signed, so 2147483648 is out of range while -5 passes.
Result<std::int64_t> signed_member(const json& object, std::string_view key) {
    const json* member = fields::find(object, key);
    if (!member) return 0;
    if (!member->is_number_integer()) return fail(fmt::format("\"{}\" is not an integer", key));
    if (member->is_number_unsigned()) {
        if (member->get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX)) return fail(fmt::format("\"{}\" is out of range", key));
        return static_cast<std::int64_t>(member->get<std::uint64_t>());
    }
    auto value = member->get<std::int64_t>();
    if (value < INT32_MIN || value > INT32_MAX) return fail(fmt::format("\"{}\" is out of range", key));
    return value;
}

// Width and height likewise default to 0, with UINT32_MAX as the bound handed to
// fields::as_unsigned.
Result<std::uint64_t> unsigned_member(const json& object, std::string_view key) {
    const json* member = fields::find(object, key);
    if (!member) return 0;
    return fields::as_unsigned(*member, key, UINT32_MAX);
}

}  // namespace

nlohmann::ordered_json to_json(const WindowState& s) {
    nlohmann::ordered_json result;
    result["x"] = s.x;
    result["y"] = s.y;
    result["width"] = s.width;
    result["height"] = s.height;
    result["maximized"] = s.maximized;
    return result;
}

Result<WindowState> read_window_state_record(const json& value) {
    if (auto is_object = fields::require_object(value, "the window placement"); !is_object) return fail(is_object.error());
    auto x = signed_member(value, "x");
    auto y = signed_member(value, "y");
    auto width = unsigned_member(value, "width");
    auto height = unsigned_member(value, "height");
    // All four members are parsed before any error is returned; the first failure in the order x,
    // y, width, height is the one reported.
    for (const Error* error : {x ? nullptr : &x.error(), y ? nullptr : &y.error(), width ? nullptr : &width.error(),
                               height ? nullptr : &height.error()}) {
        if (error) return fail(*error);
    }
    bool maximized = false;
    if (const json* member = fields::find(value, "maximized")) {
        auto flag = fields::as_bool(*member, "maximized");
        if (!flag) return fail(flag.error());
        maximized = *flag;
    }
    // The casts keep every value, since each was checked above against its target type's range.
    return WindowState{static_cast<std::int32_t>(*x), static_cast<std::int32_t>(*y), static_cast<std::uint32_t>(*width),
                       static_cast<std::uint32_t>(*height), maximized};
}

WindowState read_window_state(const std::filesystem::path& data_folder) {
    return read_store<WindowState>(data_folder / "window.json", WindowState{}, read_window_state_record).value;
}

void write_window_state(const std::filesystem::path& data_folder, const WindowState& state) {
    if (auto written = write_store_atomic(data_folder / "window.json", to_json(state)); !written) {
        log_line(LogLevel::warn, fmt::format("window state save failed: {}", written.error().message));
    }
}

bool size_fits(const WindowState& state, const std::vector<WorkArea>& areas) {
    // A zero side, as in the all-zero state of a missing file, never fits.
    if (state.width == 0 || state.height == 0 || state.width > max_window_side || state.height > max_window_side) return false;
    // Without any known screen there is nothing to compare with; the saved size is kept.
    if (areas.empty()) return true;
    // Both sides must fit in the same area: a 2000 by 900 window fits neither a 1920 by 1080 area
    // nor a 2560 by 800 one.
    return std::ranges::any_of(areas, [&](const WorkArea& a) {
        return static_cast<std::int64_t>(state.width) <= a.width && static_cast<std::int64_t>(state.height) <= a.height;
    });
}

std::optional<Point> usable_position(const WindowState& state, const std::vector<WorkArea>& areas) {
    // 64-bit sums: a stored edge near the 32-bit limit must not wrap around into a screen.
    const std::int64_t x = state.x, y = state.y, width = state.width;
    for (const auto& a : areas) {
        // This is the horizontal overlap with this area. For an area from 0 to 1920 and a window
        // at x = 1850 with width 800, it is min(1920, 2650) - max(0, 1850) = 70, under 100, so
        // this area does not count. A window wholly beside the area gives a negative overlap.
        const std::int64_t overlap = std::min(a.left + a.width, x + width) - std::max(a.left, x);
        // The top edge must be at or below the area's top and more than 50 pixels above its
        // bottom: with top 0 and height 1080, y may run from 0 to 1029.
        if (overlap >= min_overlap && a.top <= y && y < a.top + a.height - min_above_bottom) return Point{x, y};
    }
    return std::nullopt;
}

WindowState state_to_save(const WindowState& previous, bool maximized, Point position, std::uint32_t width, std::uint32_t height) {
    // The position and size reported for the maximized window are ignored; only the flag changes.
    if (maximized) return WindowState{previous.x, previous.y, previous.width, previous.height, true};
    // Point holds 64-bit values, so the position is clamped to the int32 range of WindowState;
    // width and height are already 32-bit.
    return WindowState{static_cast<std::int32_t>(std::clamp<std::int64_t>(position.x, INT32_MIN, INT32_MAX)),
                       static_cast<std::int32_t>(std::clamp<std::int64_t>(position.y, INT32_MIN, INT32_MAX)), width, height, false};
}

}  // namespace quorvane
