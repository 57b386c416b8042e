#pragma once
// Folder watches: one per Workfolder with an open tab, reporting changes to the page as gathered
// "fs://changed" events.

#include <string>

namespace quorvane {

struct AppState;

// Copies the Workfolder's current Exclude List and hidden-entries choice into its live watch, if
// it has one. Called after a Workfolder's details changed, with no lock held.
void refresh_watch_filter(AppState& state, const std::string& workfolder_id);

}  // namespace quorvane
