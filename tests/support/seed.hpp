#pragma once
// A data folder as the program finds it on start: its Workfolders and, where a test needs them,
// its settings. What lies in the Workfolders' folders is each test's own to write.

#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::testing {

// One Workfolder as workfolders.json holds it; `more` adds the optional fields ("links",
// "exclude", "showHidden"...).
nlohmann::json workfolder_record(std::string_view id, std::string_view name, const std::filesystem::path& folder,
                                 const nlohmann::json& more = nlohmann::json::object());

// Writes workfolders.json holding these Workfolders, in this order, and settings.json when
// settings are given.
void seed_data_folder(const std::filesystem::path& data, const std::vector<nlohmann::json>& workfolders,
                      const nlohmann::json& settings = nullptr);

}  // namespace quorvane::testing
