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
#include "platform/file_identity.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane {

using std::filesystem::path;

// The whole content of a file. ENOENT when it does not exist.
Result<std::string> read_file(const path& file);

// The whole content of a regular file of at most max_bytes. Anything else fails without waiting
// on it: a pipe or a device in the file's place (EINVAL), a folder (EISDIR), a larger file (EFBIG).
Result<std::string> read_regular_file(const path& file, std::uint64_t max_bytes);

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

// The identity of what a path itself names. ENOENT when nothing is there.
Result<FileIdentity> identity_of(const path& entry);

// Creates one folder (never its parents) with the permissions the user's umask leaves, as for
// any file the user makes; EEXIST when anything is there, a link included.
Result<> create_user_folder(const path& folder);

// Creates an empty file, opened for reading and writing and closed at once, with the
// permissions the user's umask leaves; EEXIST when anything is there, a link included.
Result<> create_user_file(const path& file);

// Creates a new file for writing, with the permissions the user's umask leaves, and keeps it
// open; EEXIST when anything is there, a link included.
Result<UniqueFd> create_user_file_for_writing(const path& file);

// One entry of a folder, looked at without following the entry itself.
struct FolderEntry {
    std::string name;     // as the system stores it: bytes, not necessarily UTF-8
    bool folder = false;  // a folder, or a link that leads to one
    bool link = false;    // a symbolic link, whatever it leads to
};

// The entries of a folder in the order the system lists them, without "." and "..". What an
// entry is comes from the folder where the file system says so; where it must be looked up, an
// entry removed in between is left out and any other failure fails the whole listing.
Result<std::vector<FolderEntry>> list_folder_entries(const path& folder);

// Removes a file or a link (never a folder). ENOENT when it does not exist.
Result<> remove_file(const path& file);

// Removes an entry and, when it is a folder, everything in it. Links, the given entry included,
// are removed as entries: what they lead to is never entered or touched. ENOENT when nothing is
// there. A folder is emptied only when its own folder and then it may lose their entries: one
// that can't fails (EACCES) before anything in it is removed.
Result<> remove_tree(const path& entry);

// The size of a file in bytes, following links.
Result<std::uint64_t> size_of_file(const path& file);

// The user id owning a path (not following a final link).
Result<unsigned> owner_of(const path& entry);

// Who may reach an entry, the entry itself looked at (a final link not followed).
struct EntryAccess {
    bool folder = false;  // a real folder, not a link to one
    bool link = false;
    unsigned owner = 0;
    unsigned permissions = 0;  // the mode's permission bits, 07777 at most
};
Result<EntryAccess> entry_access(const path& entry);

// What a path names once links are followed.
enum class EntryKind { file, folder, other };

// The kind of what a path names, following links. ENOENT when nothing is there, a dangling link
// included.
Result<EntryKind> entry_kind(const path& entry);

// The names in a folder as the system stores them (bytes, not necessarily UTF-8), in the order
// the system lists them, without "." and "..".
Result<std::vector<std::string>> list_folder(const path& folder);

// The metadata of a file that tells one version of it from another, and its permissions.
struct FileStatus {
    EntryKind kind = EntryKind::other;
    std::uint64_t size = 0;
    // The last-write time since 1970-01-01 UTC: whole seconds (negative before 1970) and the
    // nanoseconds within that second (0 to 999,999,999).
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;
    std::uint32_t mode = 0;  // the permission bits, setuid, setgid and sticky included
    unsigned owner = 0;
    unsigned group = 0;
    std::uint64_t links = 1;  // how many names the file has
};

// The status of what a path names, following links.
Result<FileStatus> file_status(const path& entry);

// The status of an open file.
Result<FileStatus> file_status_of(int fd);

// Opens an existing item for reading, following links. It never waits: a named pipe without a
// writer opens at once, so the caller can look at its kind before reading anything.
Result<UniqueFd> open_for_reading(const path& file);

// Everything left to read from a descriptor, at most max_bytes; EFBIG when there is more, so a
// file that grows while it is read never takes more memory than its reader allowed.
Result<std::string> read_to_end(int fd, std::uint64_t max_bytes);

// Creates a new file for writing with exactly the permission bits given (the umask does not
// narrow them); fails with EEXIST rather than opening what is there (a link included). On a file
// system that refuses a change of mode (a FAT stick, many network mounts) the file has the mode
// it was made with, which file_status_of shows.
Result<UniqueFd> create_new_file_with_mode(const path& file, std::uint32_t mode);

// Whether this process may write to an existing item: EACCES, EPERM or EROFS when not.
Result<> check_writable(const path& entry);

// Whether this process may run an existing item, links followed: EACCES when not. For root a
// file counts once any of its execute bits is set, as it does for exec.
Result<> check_executable(const path& entry);

// Puts the extended attributes of one open file (its access control list among them) on
// another. A file system that has none is no failure; one attribute that can't be copied is.
Result<> copy_extended_attributes(int from, int to);

// Gives an open file an owner and a group; EPERM when this process may not.
Result<> set_owner(int fd, unsigned owner, unsigned group);

// Opens an existing file, following links, to write over its content in place.
Result<UniqueFd> open_for_overwrite(const path& file);

// Writes bytes as the whole content of an open file: from its start, then cut to their length.
Result<> overwrite_content(int fd, std::string_view bytes);

}  // namespace quorvane
