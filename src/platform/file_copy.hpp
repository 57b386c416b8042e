#pragma once
// What copying and moving entries into a folder asks of the file system. The receiving side
// works through a folder held open by its descriptor and names one entry in it at a time: a
// link found there is an entry like any other, never a way into somewhere else, and a folder on
// the path renamed or swapped for a link meanwhile cannot carry the work out of the folder that
// was opened. The sending side is named by path, as the caller resolved it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane {

// What an entry is by its own metadata: a link is a link, whatever it leads to.
enum class EntryType { file, folder, link, other };

struct EntryInfo {
    EntryType type = EntryType::other;
    std::uint64_t size = 0;  // for a link, the length of the path it holds
    // Which entry of which file system this is, and when its content last changed: together
    // with the size, enough to tell whether an entry is still the one looked at earlier.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;
};

// The entry at a path itself, a final link not followed. ENOENT when nothing is there.
Result<EntryInfo> entry_info(const std::filesystem::path& entry);

// The entry called name in an open folder, not followed.
Result<EntryInfo> entry_info_at(int folder, std::string_view name);

// The entry an open descriptor names.
Result<EntryInfo> entry_info_of(int fd);

// Opens a folder to work inside it. A final link is refused (ELOOP or ENOTDIR), not followed.
Result<UniqueFd> open_folder(const std::filesystem::path& folder);

// Opens the folder called name inside an open folder; a link there is refused, not followed.
Result<UniqueFd> open_folder_at(int folder, std::string_view name);

// Makes a folder called name inside an open folder, private to the user (0700) until
// copy_folder_attributes gives it its source's. EEXIST when anything is there, a link included.
Result<> make_folder_at(int folder, std::string_view name);

// Gives an open folder the permission bits and the access and modification times of the folder
// at source (links followed), where its file system keeps them: one that refuses them is no
// failure. Called once the folder is filled: adding entries changes its times.
Result<> copy_folder_attributes(const std::filesystem::path& source, int folder);

// Removes an empty folder (never a file, never a link). ENOTEMPTY when something is in it.
Result<> remove_empty_folder(const std::filesystem::path& folder);

// Whether an entry already at the receiving name may be replaced.
enum class Existing { refuse, replace };

// The largest piece of a file copied in one call: between pieces the copy reports how far it
// got and may be stopped, so a large file neither freezes the progress shown nor the cancel.
inline constexpr std::uint64_t copy_chunk_bytes = 4 * 1024 * 1024;

// Called after each piece of a file is copied, with the bytes it held; answers false to stop.
using ChunkDone = std::function<bool(std::uint64_t bytes)>;

// Copies the content of the file at source (links followed) to the name inside an open folder,
// keeping its permission bits and its access and modification times where the receiving file
// system keeps them (one that refuses them is no failure). A failed or stopped copy
// removes what it wrote, so it leaves nothing behind; a copy that replaces a file is written
// under a temporary name and renamed over it, so the file stays whole until the copy is complete. ECANCELED when chunk_done
// stopped it; EISDIR when the source or the entry at the name is a folder; ENOTSUP for a source
// that is no regular file (a device or pipe would never end); EEXIST when something is at the
// name and existing is refuse.
Result<> copy_file_to(const std::filesystem::path& source, int folder, std::string_view name, Existing existing,
                      const ChunkDone& chunk_done);

// Makes a link called name inside an open folder that holds the same path as the link at source,
// whatever that path leads to: a folder, a file or nothing. Neither link is followed. EEXIST
// when something is at the name and existing is refuse; EISDIR when a folder is there; EINVAL
// when source is no link. A link that replaces a file or a link is made under a temporary name
// and renamed over it, so the name never stands empty.
Result<> copy_link_to(const std::filesystem::path& source, int folder, std::string_view name, Existing existing);

// Renames the entry at source (the entry itself, a link included) to the name inside an open
// folder, in one step. EXDEV when the two lie on different file systems; EEXIST when something
// is at the name and existing is refuse.
Result<> move_entry_to(const std::filesystem::path& source, int folder, std::string_view name, Existing existing);

}  // namespace quorvane
