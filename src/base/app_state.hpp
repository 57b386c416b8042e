#pragma once
// The one application state of the back end, built once at start-up before the window exists.
// Each part sits behind its own lock, held only for lookups and copies. Lock order: Workfolder
// List, then the terminal map; no other nesting. It holds the stores every subsystem reads; the
// parts a subsystem owns are that subsystem's own types, known here only by name, so that this
// base layer depends on none of them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/records.hpp"
#include "base/store_guard.hpp"

namespace quorvane {

class BackupLocks;
class FolderProbes;
class FolderWatch;
class TerminalRegistry;

struct AppState {
    std::filesystem::path data_folder;
    std::chrono::steady_clock::time_point started;
    Guarded<WorkfolderFile> workfolders;
    Guarded<Settings> settings;
    std::shared_ptr<TerminalRegistry> registry;
    // Copy and move jobs by job id: the flag a cancel sets and the running job polls.
    Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> transfers;
    // The newest file-name search by Workfolder id: an older search stops when it sees a newer token.
    Guarded<std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>>> searches;
    // The live folder watch by Workfolder id. Dropping one stops it; a watch's own locks are
    // taken only after this one.
    Guarded<std::map<std::string, std::shared_ptr<FolderWatch>>> watches;
    // Messages for the user, each handed out once by app_info.
    Guarded<std::vector<std::string>> notices;
    // Stores that exist but could not be read at start-up, and so must not be overwritten.
    StoreGuard stores;
    // The session of this run is not the one the backups were made for: session.json could not
    // be read (or was set aside), so the page's fresh session names none of them, and pruning
    // by it would delete every Unsaved Backup.
    std::atomic<bool> session_lost = false;
    // Keeps the writes of one Unsaved Backup in the order the page sent them.
    std::shared_ptr<BackupLocks> backups;
    // The folder tests still running, so that a folder that hangs is never tested twice at once.
    std::shared_ptr<FolderProbes> folder_probes;
};

}  // namespace quorvane
