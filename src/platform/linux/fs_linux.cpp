#include "platform/fs.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace quorvane {

namespace {

constexpr mode_t private_file_mode = 0600;
constexpr mode_t private_folder_mode = 0700;

// Runs a system call again while a signal interrupts it.
template <class Call>
auto retry(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

Result<UniqueFd> open_file(const path& file, int flags, mode_t mode) {
    int fd = retry([&] { return ::open(file.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) return fail_errno(errno);
    return UniqueFd(fd);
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
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return fail_errno(errno);
    // File systems without RENAME_NOREPLACE: a hard link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) return fail_errno(errno);
    if (::unlink(from.c_str()) != 0) return fail_errno(errno);
    return {};
}

Result<> remove_file(const path& file) {
    if (::unlink(file.c_str()) != 0) return fail_errno(errno);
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

Result<EntryKind> entry_kind(const path& entry) {
    struct stat info{};
    if (::stat(entry.c_str(), &info) != 0) return fail_errno(errno);
    if (S_ISREG(info.st_mode)) return EntryKind::file;
    if (S_ISDIR(info.st_mode)) return EntryKind::folder;
    return EntryKind::other;
}

Result<std::vector<std::string>> list_folder(const path& folder) {
    struct CloseDir {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return fail_errno(errno);
    std::vector<std::string> names;
    for (;;) {
        // readdir reports an error only through errno, and leaves it alone at the end.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return fail_errno(errno);
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    return names;
}

}  // namespace quorvane
