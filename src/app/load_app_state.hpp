#pragma once

#include <filesystem>
#include <memory>

#include "base/app_state.hpp"
#include "terminals/registry.hpp"

namespace quorvane {

// Builds the state from the data folder: Workfolder List, settings and the day of use, with the
// registry of the sweep of terminal processes left by an earlier run (`sweep_orphan_processes`),
// made before: the program sweeps first thing, so that a start that fails later (no display)
// still ends what an earlier run left. Never fails; problems are logged, set aside with a
// notice, or replaced by defaults.
std::shared_ptr<AppState> load_app_state(const std::filesystem::path& data_folder, std::shared_ptr<TerminalRegistry> registry);

}  // namespace quorvane
