#pragma once
// Every file command names a Workfolder by its id and an item in it by a relative path: "/"
// between segments, "" for the Workfolder's folder. This is the one place that turns them into
// absolute paths, and what it returns lies inside the Workfolder's canonical folder, also when a
// link inside the Workfolder leads somewhere else. Nothing here holds state or caches: a folder
// moved or deleted is noticed by the very next command.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.hpp"
#include "platform/error.hpp"

namespace quorvane {

struct AppState;

// What a file command needs of a Workfolder, copied out so that no lock is held during file work.
struct WorkfolderRef {
    std::string path;                  // the Workfolder's folder, in display form
    std::vector<std::string> exclude;  // its patterns trimmed and lower-cased; empty ones dropped
    bool show_hidden = false;
};

// The Workfolder with the id, or "Workfolder not found.". Holds the Workfolder List lock only
// while it looks and copies.
Result<WorkfolderRef> resolve_workfolder(const AppState& state, std::string_view id);

// The first Workfolder whose id equals the id byte for byte, or null. The caller holds the
// Workfolder List lock for as long as it uses the pointer.
const Workfolder* workfolder_by_id(const std::vector<Workfolder>& workfolders, std::string_view id);
Workfolder* workfolder_by_id(std::vector<Workfolder>& workfolders, std::string_view id);

// The segments of a relative path, "" and "." dropped, or "The path is outside the Workfolder."
// for a ".." segment. Only "/" separates: "\" and ":" are ordinary characters in Linux names.
Result<std::vector<std::string>> relative_segments(std::string_view relative);

// Whether the canonical path item is folder itself or lies below it, compared by whole path
// components: "/a" holds "/a/b" but not "/ab".
bool is_within(const std::filesystem::path& folder, const std::filesystem::path& item);

// The canonical path of an existing item inside the Workfolder whose folder is root, links
// followed, spelled exactly as the OS has it (so it names the very item that was checked). Fails with "Folder not found: {root}", "The path is outside the Workfolder." or
// "Not found: {relative}", each naming what the caller passed.
Result<std::filesystem::path> resolve_in_workfolder(std::string_view root, std::string_view relative);

// Where to save a file that may not exist yet: the existing item if there is one, otherwise a
// new item in an existing folder (with the messages of resolve_child).
Result<std::filesystem::path> resolve_file_target(std::string_view root, std::string_view relative);

// The path of a new item called name in the folder parent (a relative path): the name must
// pass validate_name and the parent must be a folder ("The target is not a folder."). The
// result is not canonicalised, as the item need not exist.
Result<std::filesystem::path> resolve_child(std::string_view root, std::string_view parent, std::string_view name);

// An absolute path as the user sees it and as a Workfolder stores it: on Linux the path itself,
// as text (bytes that are not UTF-8 shown as U+FFFD).
std::string display_path(const std::filesystem::path& path);

// Whether two paths name the same item by their spelling: on Linux, whose file systems tell
// case apart, only when they are equal byte for byte.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quorvane
