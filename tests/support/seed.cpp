/*
 * Builds Workfolder records as JSON and writes them, with optional settings, as the files of a
 * data folder that the program reads on start.
 */
#include "support/seed.hpp"

#include "support/temp_folder.hpp"

namespace quorvane::testing {

nlohmann::json workfolder_record(std::string_view id, std::string_view name, const std::filesystem::path& folder, const nlohmann::json& more) {
    nlohmann::json record = {{"id", id}, {"name", name}, {"path", folder.string()}};
    // update lets a key in `more` replace id, name or path as well as add optional fields.
    record.update(more);
    return record;
}

void seed_data_folder(const std::filesystem::path& data, const std::vector<nlohmann::json>& workfolders, const nlohmann::json& settings) {
    // The list is wrapped in an object carrying version 1; write_text creates the data folder if
    // needed.
    write_text(data / "workfolders.json", nlohmann::json{{"version", 1}, {"workfolders", workfolders}}.dump());
    // Only the default null skips settings.json; an empty object is still written as "{}".
    if (!settings.is_null()) write_text(data / "settings.json", settings.dump());
}

}  // namespace quorvane::testing
