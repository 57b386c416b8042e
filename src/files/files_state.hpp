#pragma once
// What the files subsystem keeps between calls. The application state holds one and hands it to
// the subsystem's commands; nothing else reaches into it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/guarded.hpp"

namespace quorvane {

class FolderWatch;

struct FilesState {
    // Copy and move jobs by job id: the flag a cancel sets and the running job polls.
    Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> transfers;
    // The newest file-name search by Workfolder id: an older search stops when it sees a newer token.
    Guarded<std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>>> searches;
    // The live folder watch by Workfolder id. Dropping one stops it; a watch's own locks are
    // taken only after this one.
    Guarded<std::map<std::string, std::shared_ptr<FolderWatch>>> watches;
};

}  // namespace quorvane
