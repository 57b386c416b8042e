#include "platform/dir_watch.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/syscall_helpers.hpp"

namespace quorvane {

using linux_calls::retry;

namespace {

// One read takes whatever the queue holds up to this size; an event is at most a header and a
// name of NAME_MAX bytes, so several hundred fit.
constexpr std::size_t read_buffer_bytes = 64 * 1024;

// What each folder's watch listens for: entries appearing, going and changing content or times
// (a touch sets the time alone), and for the root, its own end. Links are not followed, and a
// file deleted while still open reports nothing more.
constexpr std::uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool is_overflow(std::uint32_t mask) { return (mask & IN_Q_OVERFLOW) != 0; }

// The watch itself has ended: the folder was deleted, unmounted or its watch removed.
bool watch_ended(std::uint32_t mask) { return (mask & (IN_IGNORED | IN_UNMOUNT)) != 0; }

// The root folder no longer stands where it was watched.
bool root_left(std::uint32_t mask) { return (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0 || watch_ended(mask); }

// A folder appeared under a watched one and needs a watch of its own.
bool folder_arrived(std::uint32_t mask) { return (mask & IN_ISDIR) != 0 && (mask & (IN_CREATE | IN_MOVED_TO)) != 0; }

// A folder left its place; its watches (and those below it) name paths that are no longer true.
bool folder_left(std::uint32_t mask) { return (mask & IN_ISDIR) != 0 && (mask & (IN_DELETE | IN_MOVED_FROM)) != 0; }

std::string join(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

struct Found {
    std::string name;
    bool folder = false;  // a real folder, not a link to one
    // Of a folder: which one it is. A folder mounted at the entry is that folder, not the entry
    // the listing names.
    FileIdentity identity;
};

// The entries of a folder without following links; empty when it cannot be read (gone, or not
// ours to read), which for a watch only means there is nothing there to watch.
std::vector<Found> entries_of(const std::filesystem::path& folder) {
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::vector<Found> found;
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return found;
    const int folder_fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // Only folders are looked at: some file systems do not fill in the type, and then every
        // entry is.
        struct stat info{};
        const bool maybe_folder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        const bool is_folder = maybe_folder && ::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        found.push_back(Found{entry->d_name, is_folder, is_folder ? linux_calls::identity_from(info) : FileIdentity{}});
    }
    return found;
}

bool stop_requested(const Wakeup& stop) { return has_input(stop.fd()); }

// How long a watch may stay quiet before it makes sure its root still stands at its path: a
// folder deleted while a program still holds it (a terminal's current folder) reports nothing
// until that program lets go of it.
constexpr auto root_check_interval = std::chrono::seconds(1);

std::optional<FileIdentity> identity_of(const std::filesystem::path& folder) {
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return linux_calls::identity_from(info);
}

}  // namespace

Error watch_error(int code) {
    if (code == ENOSPC) return Error{"the system's limit on watched folders is reached (fs.inotify.max_user_watches)", code};
    if (code == EMFILE) return Error{"the system's limit on folder watchers is reached (fs.inotify.max_user_instances)", code};
    return system_error(code);
}

DirWatch::DirWatch(std::filesystem::path root, FileIdentity identity, UniqueFd fd, int root_wd)
    : m_root(std::move(root)), m_fd(std::move(fd)), m_identity(identity), m_root_wd(root_wd), m_buffer(read_buffer_bytes) {
    m_paths[root_wd] = "";
    m_wds[""] = root_wd;
}

Result<DirWatch> DirWatch::open(const std::filesystem::path& root) {
    UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!fd.valid()) return fail(watch_error(errno));
    const int wd = ::inotify_add_watch(fd.get(), root.c_str(), watch_mask);
    if (wd < 0) return fail(watch_error(errno));
    // Taken after the watch: a folder put in its place in between is seen as gone at once.
    auto identity = identity_of(root);
    if (!identity) return fail(watch_error(ENOENT));
    return DirWatch(root, *identity, std::move(fd), wd);
}

std::optional<int> DirWatch::add_folder(const std::string& relative, DirChanges& changes) {
    const auto full = m_root / relative;
    const int wd = ::inotify_add_watch(m_fd.get(), full.c_str(), watch_mask);
    if (wd < 0) {
        // The system's limit on watches is reached: this part of the tree goes unseen, so the
        // page can no longer trust the names alone.
        if (errno == ENOSPC) changes.lost = changes.limit_reached = true;
        return std::nullopt;
    }
    // The same folder under a new name (renamed while changes were lost) keeps its descriptor.
    if (auto known = m_paths.find(wd); known != m_paths.end() && known->second != relative) {
        if (auto old = m_wds.find(known->second); old != m_wds.end() && old->second == wd) m_wds.erase(old);
    }
    // A folder that replaced another of the same name: the old descriptor's events mean nothing.
    if (auto taken = m_wds.find(relative); taken != m_wds.end() && taken->second != wd) {
        ::inotify_rm_watch(m_fd.get(), taken->second);
        m_paths.erase(taken->second);
    }
    m_paths[wd] = relative;
    m_wds[relative] = wd;
    return wd;
}

std::shared_ptr<const FoldersOnPath> DirWatch::folders_down_to(const std::string& relative) const {
    auto folders = path_down_to(nullptr, m_identity);
    std::filesystem::path path = m_root;
    for (const auto& part : std::filesystem::path(relative)) {
        path /= part;
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0) break;
        folders = path_down_to(std::move(folders), linux_calls::identity_from(info));
    }
    return folders;
}

void DirWatch::add_tree_below(const std::string& relative, DirChanges& changes, bool report, const Wakeup& stop) {
    struct Folder {
        std::string relative;
        std::shared_ptr<const FoldersOnPath> on_path;  // the folders from this one up to the root
    };
    std::deque<Folder> pending{Folder{relative, folders_down_to(relative)}};
    while (!pending.empty()) {
        if (stop_requested(stop)) return;
        const auto folder = std::move(pending.front());
        pending.pop_front();
        for (const auto& entry : entries_of(m_root / folder.relative)) {
            auto child = join(folder.relative, entry.name);
            if (report) changes.names.push_back(child);
            if (!entry.folder) continue;
            // A folder on its own path again is mounted below itself: it is watched already, at
            // the outer path, where its changes are reported. Watching it here would move its
            // watch to this path and go round the tree again, one level deeper each time.
            if (is_on_path(folder.on_path.get(), entry.identity)) continue;
            if (!add_folder(child, changes)) continue;
            pending.push_back(Folder{std::move(child), path_down_to(folder.on_path, entry.identity)});
        }
    }
}

DirChanges DirWatch::watch_subfolders(const Wakeup& stop) {
    DirChanges changes;
    add_tree_below("", changes, false, stop);
    return changes;
}

void DirWatch::forget_tree(const std::string& relative) {
    // Removing fails only when the system ended the watch already; either way it is gone.
    const auto drop = [&](std::map<std::string, int>::iterator it) {
        ::inotify_rm_watch(m_fd.get(), it->second);
        m_paths.erase(it->second);
        return m_wds.erase(it);
    };
    if (auto exact = m_wds.find(relative); exact != m_wds.end()) drop(exact);
    // The folders below sort together after relative + "/"; a sibling such as "docs-old" sorts
    // between "docs" and "docs/...", so they are looked for from there.
    const auto below = relative + "/";
    for (auto it = m_wds.lower_bound(below); it != m_wds.end() && it->first.starts_with(below);) it = drop(it);
}

void DirWatch::forget(int wd) {
    auto known = m_paths.find(wd);
    if (known == m_paths.end()) return;
    if (auto path = m_wds.find(known->second); path != m_wds.end() && path->second == wd) m_wds.erase(path);
    m_paths.erase(known);
}

void DirWatch::rewatch_all(DirChanges& changes, const Wakeup& stop) {
    // The tree is learnt afresh: afterwards only the folders this walk finds are known, so a
    // folder that left the tree while events were lost no longer reports under its old path.
    // A folder still there keeps its descriptor (the system hands the same one back).
    auto before = std::move(m_paths);
    m_paths.clear();
    m_wds.clear();
    m_paths[m_root_wd] = "";
    m_wds[""] = m_root_wd;
    add_tree_below("", changes, false, stop);
    // A walk cut short by a stop ends the watch anyway; what it did not reach stays unknown.
    if (stop_requested(stop)) return;
    for (const auto& [wd, path] : before) {
        if (!m_paths.contains(wd)) ::inotify_rm_watch(m_fd.get(), wd);
    }
}

void DirWatch::parse_events(const char* buffer, std::size_t size, DirChanges& changes, const Wakeup& stop) {
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size) {
        // Copied out rather than cast: nothing promises the buffer's alignment to the record.
        inotify_event event{};
        std::memcpy(&event, buffer + offset, sizeof event);
        const char* name_bytes = buffer + offset + sizeof event;
        offset += sizeof event + event.len;
        if (offset > size) break;
        // The name is padded with NULs up to the record's length.
        const std::string_view name(name_bytes, ::strnlen(name_bytes, event.len));

        if (is_overflow(event.mask)) {
            changes.lost = true;
            // Folders created while events were lost have no watch yet.
            rewatch_all(changes, stop);
            continue;
        }
        auto known = m_paths.find(event.wd);
        if (known == m_paths.end()) continue;  // a watch already dropped; its last events are stale
        if (event.wd == m_root_wd && root_left(event.mask)) {
            changes.root_gone = true;
            return;
        }
        if (watch_ended(event.mask)) {
            forget(event.wd);
            continue;
        }
        // A subfolder's events about itself repeat what its parent reports by name.
        if (name.empty()) continue;

        const auto path = join(known->second, name);
        changes.names.push_back(path);
        if (folder_left(event.mask)) forget_tree(path);
        if (folder_arrived(event.mask) && add_folder(path, changes)) add_tree_below(path, changes, true, stop);
    }
}

Result<std::optional<DirChanges>> DirWatch::wait(const Wakeup& stop) {
    auto ready = wait_for_input_within(m_fd.get(), stop, root_check_interval);
    if (!ready) return fail(ready.error());
    if (*ready == Readiness::woken) return std::optional<DirChanges>();
    DirChanges changes;
    if (*ready == Readiness::timed_out) {
        changes.root_gone = identity_of(m_root) != m_identity;
        return std::optional<DirChanges>(std::move(changes));
    }
    const ssize_t got = retry([&] { return ::read(m_fd.get(), m_buffer.data(), m_buffer.size()); });
    if (got < 0) {
        // Another wake-up took the events first: there is simply nothing this time.
        if (errno == EAGAIN) return std::optional<DirChanges>(std::move(changes));
        return fail_errno(errno);
    }
    parse_events(m_buffer.data(), static_cast<std::size_t>(got), changes, stop);
    return std::optional<DirChanges>(std::move(changes));
}

Result<> DirWatch::close() {
    m_paths.clear();
    m_wds.clear();
    if (int error = m_fd.reset(); error != 0) return fail_errno(error);
    return {};
}

}  // namespace quorvane
