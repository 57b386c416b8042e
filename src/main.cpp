// Process entry. The window shell is not built yet: this start-up runs the back end's load of the
// data folder (log, stores, day of use, sweep of orphaned terminal processes) and reports it.

#include <fmt/core.h>

#include "app/app_state.hpp"
#include "app/data_dir.hpp"
#include "app/log.hpp"
#include "app/version.hpp"

int main() {
    using namespace quorvane;
    auto folder = data_dir();
    log_line(LogLevel::info, fmt::format("Quorvane {} starting", app_version));
    auto state = load_app_state(folder);

    auto count = state->workfolders.with([](const WorkfolderFile& file) { return file.workfolders.size(); });
    fmt::print("Quorvane {}: data folder {} loaded with {} Workfolder(s).\n", app_version, folder.string(), count);
    for (const auto& notice : state->notices.copy()) fmt::print("{}\n", notice);
    fmt::print("The window is not part of this build yet; the program ends here.\n");
    return 0;
}
