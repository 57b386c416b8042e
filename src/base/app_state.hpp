#pragma once
// The one application state of the back end, built once at start-up before the window exists.
// Each part sits behind its own lock, held only for lookups and copies. Lock order: Workfolder
// List, then the terminal map; no other nesting. It holds the stores every subsystem reads; the
// parts a subsystem owns are that subsystem's own types, known here only by name, so that this
// base layer depends on none of them.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/records.hpp"
#include "base/store_guard.hpp"

namespace quorvane {

class BackupLocks;
class BackupStaging;
class FolderProbes;
struct FilesState;
class TerminalRegistry;

struct AppState {
    std::filesystem::path data_folder;
    std::chrono::steady_clock::time_point started;
    // The start of main(), where the start-up markers count from (set by main; `started` until then).
    std::chrono::steady_clock::time_point launched;
    Guarded<WorkfolderFile> workfolders;
    Guarded<Settings> settings;
    // The running terminals.
    std::shared_ptr<TerminalRegistry> registry;
    // The files subsystem's copy and move jobs, searches and folder watches.
    std::shared_ptr<FilesState> files;
    // Messages for the user, each handed out once by app_info.
    Guarded<std::vector<std::string>> notices;
    // Stores that exist but could not be read at start-up, and so must not be overwritten.
    StoreGuard stores;
    // The session of this run is not the one the backups were made for: session.json could not
    // be read (or was set aside, or held no object), so the page's fresh session names none of them, and pruning
    // by it would delete every Unsaved Backup.
    std::atomic<bool> session_lost = false;
    // Keeps the writes of one Unsaved Backup in the order the page sent them.
    std::shared_ptr<BackupLocks> backups;
    // The Unsaved Backups arriving in parts.
    std::shared_ptr<BackupStaging> backup_staging;
    // The folder tests still running, so that a folder that hangs is never tested twice at once.
    std::shared_ptr<FolderProbes> folder_probes;
};

}  // namespace quorvane
