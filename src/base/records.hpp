#pragma once
// The two records the program keeps: the Workfolder List (workfolders.json) and the settings
// (settings.json), with their JSON forms. Keys are written in the declared order, always all of
// them; reading fills what is missing with defaults and refuses wrong types.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/store_guard.hpp"
#include "platform/error.hpp"

namespace quorvane {

struct WorkfolderLinks {
    std::string repo;
    std::string project;
    std::string drive;
    bool operator==(const WorkfolderLinks&) const = default;
};

struct Workfolder {
    std::string id;     // random UUID, 36 characters, lower case
    std::string name;
    std::string path;   // absolute folder path in display form
    std::optional<std::string> color;
    WorkfolderLinks links;
    std::string description;
    std::string todo;
    std::vector<std::string> exclude;
    bool show_hidden = false;
    bool operator==(const Workfolder&) const = default;
};

struct WorkfolderFile {
    std::uint32_t version = 1;
    std::vector<Workfolder> workfolders;
    bool operator==(const WorkfolderFile&) const = default;
};

struct Settings {
    std::string theme_mode = "system";
    std::optional<std::string> pwsh_path;
    std::uint8_t editor_font_size = 14;
    std::uint8_t terminal_font_size = 14;
    bool operator==(const Settings&) const = default;
};

// The Workfolder Colors, in the order the page offers them.
inline constexpr std::array<std::string_view, 10> workfolder_palette = {
    "red", "amber", "yellow", "green", "teal", "cyan", "blue", "violet", "pink", "slate"};

bool is_palette_color(std::string_view color);

nlohmann::ordered_json to_json(const Workfolder& workfolder);
nlohmann::ordered_json to_json(const std::vector<Workfolder>& workfolders);
nlohmann::ordered_json to_json(const WorkfolderFile& file);
nlohmann::ordered_json to_json(const Settings& settings);

Result<Workfolder> read_workfolder(const nlohmann::json& value);
Result<WorkfolderFile> read_workfolder_file(const nlohmann::json& value);
Result<Settings> read_settings(const nlohmann::json& value);

// Writes workfolders.json in the data folder, unless the guard keeps a file that could not be read
// at start-up. Callers hold the Workfolder List lock, so two saves never overlap. Fails with
// "Could not save the Workfolder List: {}".
Result<> save_workfolders(const std::filesystem::path& data_folder, const StoreGuard& guard, const WorkfolderFile& file);

}  // namespace quorvane
