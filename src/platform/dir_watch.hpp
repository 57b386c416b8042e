#pragma once
// Change notifications for a whole folder tree. The system watches single folders, so every
// folder of the tree gets its own watch, and folders that appear later are watched (and looked
// into) as soon as they are reported. Links are never followed, nor a folder mounted again below
// itself entered: a watch stays inside the tree and never goes round it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/file_identity.hpp"
#include "platform/unique_fd.hpp"
#include "platform/wakeup.hpp"

namespace quorvane {

// What one look at the watch brought.
struct DirChanges {
    // Relative paths below the root ("/" between segments, the bytes as the system stores them)
    // of entries created, deleted, renamed, written or touched, in the order reported. Everything
    // found in a folder that appeared is included: it may have got there before its watch did.
    std::vector<std::string> names;
    // Changes were lost: the system's queue overflowed, or the limit on watches was reached so
    // that part of the tree goes unwatched.
    bool lost = false;
    // Of those lost changes: the limit on watches was reached (watch_error(ENOSPC) names it).
    bool limit_reached = false;
    // The root itself was deleted, moved or unmounted, or another folder stands at its path:
    // nothing more will be reported.
    bool root_gone = false;
};

// The message of a watch that could not start or grow: for the system's limits on watching, the
// limit that was reached, by the name under which the administrator raises it.
Error watch_error(int code);

class DirWatch {
public:
    // Watches the root folder itself, not yet what lies below it. Fails with watch_error's message.
    static Result<DirWatch> open(const std::filesystem::path& root);

    DirWatch(DirWatch&&) = default;
    DirWatch& operator=(DirWatch&&) = default;
    DirWatch(const DirWatch&) = delete;
    DirWatch& operator=(const DirWatch&) = delete;

    // Watches every folder below the root. On a large tree this takes a while, which is why it is
    // apart from open; it gives up once stop is set. Reports only whether watches ran out.
    DirChanges watch_subfolders(const Wakeup& stop);

    // Waits for the next changes; none when stop was set. Fails when the wait or the read does.
    // A quiet wait now and then makes sure the root still stands at its path, and answers
    // root_gone when it does not.
    Result<std::optional<DirChanges>> wait(const Wakeup& stop);

    // Ends every watch at once; the system's error when the close fails.
    Result<> close();

private:
    DirWatch(std::filesystem::path root, FileIdentity identity, UniqueFd fd, int root_wd);

    // Watches one folder (a relative path, "" the root) and records it; the watch descriptor, or
    // none when the folder is gone or may not be read. Watches running out sets changes.lost.
    std::optional<int> add_folder(const std::string& relative, DirChanges& changes);
    // Which folders lead from the root down to a folder (a relative path), the root first; as
    // far as they can be looked at.
    std::shared_ptr<const FoldersOnPath> folders_down_to(const std::string& relative) const;
    // Watches the folders below a watched folder, breadth first, until stop is set; a folder met
    // again below itself is not entered. With report set, every entry found is added to the
    // changes.
    void add_tree_below(const std::string& relative, DirChanges& changes, bool report, const Wakeup& stop);
    // Drops the watches of a folder and of everything below it.
    void forget_tree(const std::string& relative);
    // Drops a watch the system has already ended.
    void forget(int wd);
    // After lost events: watches the tree as it is now and drops watches of folders gone from it.
    void rewatch_all(DirChanges& changes, const Wakeup& stop);
    // Turns one read's worth of events into changes; a stop cuts short any folder it walks.
    void parse_events(const char* buffer, std::size_t size, DirChanges& changes, const Wakeup& stop);

    std::filesystem::path m_root;
    UniqueFd m_fd;
    FileIdentity m_identity;
    int m_root_wd = -1;
    std::map<int, std::string> m_paths;  // watch descriptor -> relative path
    std::map<std::string, int> m_wds;    // relative path -> watch descriptor
    std::vector<char> m_buffer;
};

}  // namespace quorvane
