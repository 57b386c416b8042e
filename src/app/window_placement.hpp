#pragma once
// Where the window "main" comes back: its size, position and maximized state from the last exit,
// used only where the user can still reach the window.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane {

struct WindowState {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool maximized = false;
    bool operator==(const WindowState&) const = default;
};

// A monitor's work area (without panels and docks), in physical pixels.
struct WorkArea {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool operator==(const Point&) const = default;
};

nlohmann::ordered_json to_json(const WindowState& state);
Result<WindowState> read_window_state_record(const nlohmann::json& value);

// window.json of the data folder; a missing or unreadable one (set aside silently) is all zeros.
WindowState read_window_state(const std::filesystem::path& data_folder);

// Writes window.json; a failure is logged as "window state save failed: {}".
void write_window_state(const std::filesystem::path& data_folder, const WindowState& state);

// Whether the saved size is worth applying: not zero, not beyond the largest work area (a size
// from another, larger screen would put the window's controls out of reach) and not above what
// a window system accepts.
bool size_fits(const WindowState& state, const std::vector<WorkArea>& areas);

// The saved position, when at least 100 pixels of the window lie across a work area and its top
// edge lies within that area's top and 50 pixels above its bottom; none means centre it.
std::optional<Point> usable_position(const WindowState& state, const std::vector<WorkArea>& areas);

// What an exit saves: a maximized window keeps the placement it had before it was maximized.
WindowState state_to_save(const WindowState& previous, bool maximized, Point position, std::uint32_t width, std::uint32_t height);

}  // namespace quorvane
