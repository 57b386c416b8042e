#pragma once

#include <filesystem>
#include <memory>

#include "base/app_state.hpp"

namespace quorvane {

// Builds the state from the data folder: Workfolder List, settings, the day of use, and the
// sweep of terminal processes left by an earlier run. Never fails; problems are logged, set aside
// with a notice, or replaced by defaults.
std::shared_ptr<AppState> load_app_state(const std::filesystem::path& data_folder);

}  // namespace quorvane
