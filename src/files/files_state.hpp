#pragma once
// What the files subsystem keeps between calls. The application state holds one and hands it to
// the subsystem's commands; nothing else reaches into it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/guarded.hpp"

namespace quorvane {

class FolderWatch;

// The saves running that write a document in place, each with the copy of its old content kept
// beside it until the new content is on disk: what the user needs should the save be cut short.
using SavesInPlace = Guarded<std::map<std::filesystem::path, std::filesystem::path>>;

struct FilesState {
    // Copy and move jobs by job id: the flag a cancel sets and the running job polls.
    Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> transfers;
    // The newest file-name search by Workfolder id: an older search stops when it sees a newer token.
    Guarded<std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>>> searches;
    // The live folder watch by Workfolder id. Dropping one stops it; a watch's own locks are
    // taken only after this one.
    Guarded<std::map<std::string, std::shared_ptr<FolderWatch>>> watches;
    SavesInPlace saves_in_place;
};

}  // namespace quorvane
