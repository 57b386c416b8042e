#pragma once
// Unsaved Backups that arrive in parts. The page sends a large document's backup as slices of its
// JSON text, one small call each, since copying a whole 10 MB call out of the page holds the
// page for many frames. The parts are gathered in a file of the backup folder; the last one hands
// the whole text back, to be checked and stored as a backup sent in one call is.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/error.hpp"

namespace quorvane {

// The backups being gathered, at most one per backup id, owned by the application state. Each
// holds a file in the backup folder and nothing in memory but its bookkeeping.
class BackupStaging {
public:
    // One part of a backup's text. `order` is the call's place among the backup calls of its id,
    // taken in the order the page sent them.
    struct Part {
        std::string_view id;
        std::uint64_t order = 0;
        std::uint64_t index = 0;
        std::string_view text;
        bool last = false;
    };

    // Adds a part. Part 0 starts the id's backup anew, in place of one begun by an earlier call;
    // any other part must be the next of the staging there. A part out of turn, or one that
    // takes the text over the backup size limit, ends the staging with its message. Answers the
    // whole text, the staging ended, once the last part is in; none before.
    Result<std::optional<std::string>> add(const std::filesystem::path& data_folder, const Part& part);

    // Counts a part of an id sent and not yet added; called in call order, when the part's
    // ticket is taken. A delete's staging stays while parts sent before it may still come.
    void expect(std::string_view id);

    // Ends, for the parts sent after `order`, the staging of an id begun by a call sent before
    // it: a delete sent after a backup's first part leaves nothing of it behind. The pool may
    // run the delete before parts sent earlier, so those still go in; the staging goes once no
    // part of the id is left to add, or when a new backup of the id begins. A staging begun
    // after `order` stays.
    void drop(std::string_view id, std::uint64_t order);

    // Removes the staging files of the backup folder that no staging holds: left by a run that
    // ended while a backup was in parts. Answers how many were removed.
    std::uint64_t sweep(const std::filesystem::path& data_folder);

private:
    struct Staged {
        std::filesystem::path file;
        std::uint64_t begun = 0;  // the order of its part 0
        std::uint64_t next_index = 1;
        std::uint64_t bytes = 0;
        std::uint64_t dropped = 0;  // the order of the newest delete sent after part 0, or 0
    };

    Result<> begin(const std::filesystem::path& data_folder, const Part& part);
    Result<> append(const Part& part);
    void end(std::string_view id);
    void end_if_deleted(std::string_view id);

    std::mutex m_lock;
    std::unordered_map<std::string, Staged> m_staged;
    std::unordered_map<std::string, std::uint64_t> m_pending;  // parts expected and not yet added, by id
};

}  // namespace quorvane
