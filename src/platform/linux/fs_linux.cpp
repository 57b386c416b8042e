#include "platform/fs.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>
#include <string>

#include "platform/linux/no_replace_rename.hpp"
#include "platform/linux/syscall_helpers.hpp"

namespace quorvane {

using linux_calls::retry;

namespace {

constexpr mode_t private_file_mode = 0600;
constexpr mode_t private_folder_mode = 0700;

Result<UniqueFd> open_file(const path& file, int flags, mode_t mode) {
    int fd = retry([&] { return ::open(file.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) return fail_errno(errno);
    return UniqueFd(fd);
}

// Visits each entry of a folder but "." and "..", in the order the system lists them; the first
// failure, the folder's or the visitor's, ends the walk.
template <class Visit>
Result<> read_folder(const path& folder, Visit visit) {
    // The C call would stop at a NUL and read a different folder.
    if (folder.native().find('\0') != std::string::npos) return fail_errno(EINVAL);
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return fail_errno(errno);
    const int folder_fd = ::dirfd(dir.get());
    for (;;) {
        // readdir reports an error only through errno, and leaves it alone at the end.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return fail_errno(errno);
            return {};
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (auto visited = visit(folder_fd, *entry); !visited) return visited;
    }
}

}  // namespace

int UniqueFd::reset(int fd) {
    int error = 0;
    if (m_fd >= 0 && ::close(m_fd) != 0 && errno != EINTR) error = errno;
    m_fd = fd;
    return error;
}

Result<std::string> read_file(const path& file) {
    auto fd = open_file(file, O_RDONLY, 0);
    if (!fd) return fail(fd.error());
    std::string content;
    struct stat info{};
    if (::fstat(fd->get(), &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = retry([&] { return ::read(fd->get(), buffer, sizeof buffer); });
        if (n < 0) return fail_errno(errno);
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

Result<std::string> read_regular_file(const path& file, std::uint64_t max_bytes) {
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
    auto fd = open_file(file, O_RDONLY | O_NONBLOCK, 0);
    if (!fd) return fail(fd.error());
    struct stat info{};
    if (::fstat(fd->get(), &info) != 0) return fail_errno(errno);
    if (S_ISDIR(info.st_mode)) return fail_errno(EISDIR);
    if (!S_ISREG(info.st_mode)) return fail(Error{"not a regular file", EINVAL});
    const auto too_large = [&] { return fail(Error{"larger than " + std::to_string(max_bytes) + " bytes", EFBIG}); };
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large();
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = retry([&] { return ::read(fd->get(), buffer, sizeof buffer); });
        if (n < 0) return fail_errno(errno);
        if (n == 0) break;
        // The file may grow while it is read.
        if (content.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

Result<> create_folders(const path& folder) {
    if (folder.empty()) return {};
    struct stat info{};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        return fail_errno(ENOTDIR);
    }
    if (errno != ENOENT) return fail_errno(errno);
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = create_folders(folder.parent_path()); !parent) return parent;
    }
    if (::mkdir(folder.c_str(), private_folder_mode) != 0 && errno != EEXIST) return fail_errno(errno);
    return {};
}

Result<UniqueFd> create_new_file(const path& file) {
    return open_file(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, private_file_mode);
}

Result<UniqueFd> open_for_append(const path& file) {
    return open_file(file, O_WRONLY | O_CREAT | O_APPEND, private_file_mode);
}

Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = retry([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n < 0) return fail_errno(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
    ssize_t n = retry([&] { return ::read(fd, buffer, size); });
    if (n < 0) return fail_errno(errno);
    return static_cast<std::size_t>(n);
}

Result<> sync_file(int fd) {
    if (retry([&] { return ::fsync(fd); }) != 0) return fail_errno(errno);
    return {};
}

Result<> sync_folder(const path& folder) {
    auto fd = open_file(folder.empty() ? path(".") : folder, O_RDONLY | O_DIRECTORY, 0);
    if (!fd) return fail(fd.error());
    return sync_file(fd->get());
}

Result<> close_file(UniqueFd& fd) {
    if (int error = fd.reset(); error != 0) return fail_errno(error);
    return {};
}

Result<> rename_replace(const path& from, const path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno(errno);
    return {};
}

Result<> rename_no_replace(const path& from, const path& to) {
    if (int error = linux_calls::rename_without_replacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()); error != 0) return fail_errno(error);
    return {};
}

Result<FileIdentity> identity_of(const path& entry) {
    struct stat info{};
    if (::lstat(entry.c_str(), &info) != 0) return fail_errno(errno);
    return linux_calls::identity_from(info);
}

Result<> create_user_folder(const path& folder) {
    // 0777 and 0666 are the requests; the umask makes them what the user wants new files to be.
    if (::mkdir(folder.c_str(), 0777) != 0) return fail_errno(errno);
    return {};
}

Result<> create_user_file(const path& file) {
    auto fd = open_file(file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!fd) return fail(fd.error());
    return close_file(*fd);
}

Result<UniqueFd> create_user_file_for_writing(const path& file) { return open_file(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666); }

Result<std::vector<FolderEntry>> list_folder_entries(const path& folder) {
    std::vector<FolderEntry> entries;
    auto read = read_folder(folder, [&](int folder_fd, const dirent& entry) -> Result<> {
        // Most file systems say in the folder itself what each entry is; a look at the entry,
        // which costs more than reading the folder, is needed only where they don't.
        FolderEntry item{.name = entry.d_name, .folder = entry.d_type == DT_DIR, .link = entry.d_type == DT_LNK};
        if (entry.d_type == DT_UNKNOWN) {
            struct stat info{};
            if (::fstatat(folder_fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                // Removed since the folder was read: there is nothing left to show.
                if (errno == ENOENT) return {};
                return fail_errno(errno);
            }
            item.folder = S_ISDIR(info.st_mode);
            item.link = S_ISLNK(info.st_mode);
        }
        if (item.link) {
            // A link that leads nowhere, or nowhere this process may look, is no folder.
            struct stat target{};
            item.folder = ::fstatat(folder_fd, entry.d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        entries.push_back(std::move(item));
        return {};
    });
    if (!read) return fail(read.error());
    return entries;
}

Result<> remove_file(const path& file) {
    if (::unlink(file.c_str()) != 0) return fail_errno(errno);
    return {};
}

namespace {

struct ClosesTreeDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Empties an open folder, depth first. Each entry is looked at and opened relative to its
// folder without following links, so a folder swapped for a link while this runs is refused
// rather than entered.
Result<> remove_folder_content(int folder_fd) {
    // A folder whose entries this process may not remove is left whole, rather than emptied
    // of its subfolders' content before the first removal in it fails.
    if (::faccessat(folder_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) return fail_errno(errno);
    // fdopendir takes the descriptor it is given; the folder's own stays ours for unlinkat.
    int listing_fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return fail_errno(errno);
    std::unique_ptr<DIR, ClosesTreeDir> dir(::fdopendir(listing_fd));
    if (!dir) {
        int error = errno;
        ::close(listing_fd);
        return fail_errno(error);
    }
    // All names first: whether readdir still reports entries removed meanwhile is unspecified.
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return fail_errno(errno);
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    dir.reset();  // one descriptor per level of depth is enough
    for (const auto& name : names) {
        struct stat info{};
        if (::fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone already, which is what we wanted
            return fail_errno(errno);
        }
        int flags = 0;
        if (S_ISDIR(info.st_mode)) {
            int child = retry([&] { return ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
            if (child < 0) return fail_errno(errno);
            UniqueFd child_fd(child);
            if (auto emptied = remove_folder_content(child_fd.get()); !emptied) return emptied;
            flags = AT_REMOVEDIR;
        }
        if (::unlinkat(folder_fd, name.c_str(), flags) != 0 && errno != ENOENT) return fail_errno(errno);
    }
    return {};
}

}  // namespace

Result<> remove_tree(const path& entry) {
    // The C calls stop at a NUL byte and would name a shorter path.
    if (entry.native().find('\0') != std::string::npos) return fail_errno(EINVAL);
    struct stat info{};
    if (::lstat(entry.c_str(), &info) != 0) return fail_errno(errno);
    if (!S_ISDIR(info.st_mode)) return remove_file(entry);
    // Nothing inside goes unless the folder itself can go too.
    if (auto removable = check_writable(entry.parent_path()); !removable) return removable;
    auto folder = open_file(entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (!folder) return fail(folder.error());
    if (auto emptied = remove_folder_content(folder->get()); !emptied) return emptied;
    if (::rmdir(entry.c_str()) != 0) return fail_errno(errno);
    return {};
}

Result<std::uint64_t> size_of_file(const path& file) {
    struct stat info{};
    if (::stat(file.c_str(), &info) != 0) return fail_errno(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

Result<unsigned> owner_of(const path& entry) {
    struct stat info{};
    if (::lstat(entry.c_str(), &info) != 0) return fail_errno(errno);
    return static_cast<unsigned>(info.st_uid);
}

Result<EntryAccess> entry_access(const path& entry) {
    struct stat info{};
    if (::lstat(entry.c_str(), &info) != 0) return fail_errno(errno);
    return EntryAccess{.folder = S_ISDIR(info.st_mode),
                       .link = S_ISLNK(info.st_mode),
                       .owner = static_cast<unsigned>(info.st_uid),
                       .permissions = static_cast<unsigned>(info.st_mode & 07777)};
}

Result<EntryKind> entry_kind(const path& entry) {
    // The C call would stop at a NUL and look at a shorter path.
    if (entry.native().find('\0') != std::string::npos) return fail_errno(EINVAL);
    struct stat info{};
    if (::stat(entry.c_str(), &info) != 0) return fail_errno(errno);
    if (S_ISREG(info.st_mode)) return EntryKind::file;
    if (S_ISDIR(info.st_mode)) return EntryKind::folder;
    return EntryKind::other;
}

Result<std::vector<std::string>> list_folder(const path& folder) {
    std::vector<std::string> names;
    auto read = read_folder(folder, [&](int, const dirent& entry) -> Result<> {
        names.emplace_back(entry.d_name);
        return {};
    });
    if (!read) return fail(read.error());
    return names;
}

namespace {

FileStatus status_from(const struct stat& info) {
    FileStatus status;
    status.kind = S_ISREG(info.st_mode) ? EntryKind::file : S_ISDIR(info.st_mode) ? EntryKind::folder : EntryKind::other;
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.mtime_seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    status.mtime_nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    status.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
    status.owner = static_cast<unsigned>(info.st_uid);
    status.group = static_cast<unsigned>(info.st_gid);
    status.links = static_cast<std::uint64_t>(info.st_nlink);
    return status;
}

}  // namespace

Result<FileStatus> file_status(const path& entry) {
    struct stat info{};
    if (::stat(entry.c_str(), &info) != 0) return fail_errno(errno);
    return status_from(info);
}

Result<FileStatus> file_status_of(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) return fail_errno(errno);
    return status_from(info);
}

Result<UniqueFd> open_for_reading(const path& file) { return open_file(file, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0); }

Result<std::string> read_to_end(int fd, std::uint64_t max_bytes) {
    // Read straight into the string, which grows without zeros first: read through a buffer of
    // its own, a 10 MB document was copied once more than it needed: about half a millisecond.
    std::string content;
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max() - 1));
    struct stat info{};
    std::size_t room = 64 * 1024;
    // One byte past the size shows at once whether the file ends where its size says.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) room = std::min(static_cast<std::size_t>(info.st_size), limit) + 1;
    for (;;) {
        const std::size_t kept = content.size();
        if (kept == room) room = std::min(room * 2, limit + 1);
        int error = 0;
        bool ended = false;
        content.resize_and_overwrite(room, [&](char* bytes, std::size_t size) {
            const ssize_t n = retry([&] { return ::read(fd, bytes + kept, size - kept); });
            if (n < 0) error = errno;
            ended = n == 0;
            return kept + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
        });
        if (error != 0) return fail_errno(error);
        if (content.size() > limit) return fail_errno(EFBIG);
        if (ended) break;
    }
    return content;
}

Result<UniqueFd> create_new_file_with_mode(const path& file, std::uint32_t mode) {
    auto fd = open_file(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(mode & 07777));
    if (!fd) return fd;
    // The umask narrows the mode open() gives; the caller asked for these bits exactly. A file
    // system that keeps no mode of its own refuses them, and the file keeps the one it was made with.
    if (::fchmod(fd->get(), static_cast<mode_t>(mode & 07777)) != 0 && !linux_calls::metadata_refused(errno)) {
        int error = errno;
        fd->reset();
        ::unlink(file.c_str());
        return fail_errno(error);
    }
    return fd;
}

Result<> check_writable(const path& entry) {
    // The effective ids decide, as they do for the write itself.
    if (::faccessat(AT_FDCWD, entry.c_str(), W_OK, AT_EACCESS) != 0) return fail_errno(errno);
    return {};
}

Result<> check_executable(const path& entry) {
    if (entry.native().find('\0') != std::string::npos) return fail_errno(EINVAL);
    // The effective ids decide, as they do for exec.
    if (::faccessat(AT_FDCWD, entry.c_str(), X_OK, AT_EACCESS) != 0) return fail_errno(errno);
    return {};
}

Result<> copy_extended_attributes(int from, int to) {
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? Result<>{} : fail_errno(errno);
        names.resize(static_cast<std::size_t>(size));
        const ssize_t listed = ::flistxattr(from, names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<std::size_t>(listed));
            break;
        }
        // The list grew between the two calls: ask again.
        if (errno != ERANGE) return fail_errno(errno);
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0) return fail_errno(errno);
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
        if (got < 0) return fail_errno(errno);
        if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0) return fail_errno(errno);
    }
    return {};
}

Result<> set_owner(int fd, unsigned owner, unsigned group) {
    if (::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) return fail_errno(errno);
    return {};
}

Result<UniqueFd> open_for_overwrite(const path& file) { return open_file(file, O_WRONLY | O_NOCTTY, 0); }

Result<> overwrite_content(int fd, std::string_view bytes) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return fail_errno(errno);
    if (auto written = write_all(fd, bytes); !written) return written;
    if (retry([&] { return ::ftruncate(fd, static_cast<off_t>(bytes.size())); }) != 0) return fail_errno(errno);
    return {};
}

}  // namespace quorvane
