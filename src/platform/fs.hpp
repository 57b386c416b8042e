#pragma once
// The file-system calls the program makes, each wrapped once. Every failure carries the errno
// and the system's error text; EINTR is handled here. Everything created is private to the user:
// the data folder holds document text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane {

using std::filesystem::path;

// The whole content of a file. ENOENT when it does not exist.
Result<std::string> read_file(const path& file);

// Creates a folder and its missing ancestors, each with mode 0700. An existing folder is success.
Result<> create_folders(const path& folder);

// Creates a new file for writing, mode 0600; fails with EEXIST rather than opening what is there
// (a link included).
Result<UniqueFd> create_new_file(const path& file);

// Opens a file for appending, creating it with mode 0600 when missing.
Result<UniqueFd> open_for_append(const path& file);

Result<> write_all(int fd, std::string_view bytes);

// Reads what is there, up to the buffer's size; 0 at the end of the input.
Result<std::size_t> read_some(int fd, char* buffer, std::size_t size);

// Flushes a file's data and metadata to the disk.
Result<> sync_file(int fd);

// Flushes a folder's entries, so that a rename inside it survives a crash.
Result<> sync_folder(const path& folder);

// Closes a descriptor, reporting a failed close.
Result<> close_file(UniqueFd& fd);

// Renames in one step, replacing an existing target.
Result<> rename_replace(const path& from, const path& to);

// Renames in one step, failing with EEXIST when the target exists.
Result<> rename_no_replace(const path& from, const path& to);

// Removes a file or a link (never a folder). ENOENT when it does not exist.
Result<> remove_file(const path& file);

// The size of a file in bytes, following links.
Result<std::uint64_t> size_of_file(const path& file);

// The user id owning a path (not following a final link).
Result<unsigned> owner_of(const path& entry);

// What a path names once links are followed.
enum class EntryKind { file, folder, other };

// The kind of what a path names, following links. ENOENT when nothing is there, a dangling link
// included.
Result<EntryKind> entry_kind(const path& entry);

// The names in a folder as the system stores them (bytes, not necessarily UTF-8), in the order
// the system lists them, without "." and "..".
Result<std::vector<std::string>> list_folder(const path& folder);

}  // namespace quorvane
