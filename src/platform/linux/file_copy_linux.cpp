#include "platform/file_copy.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/fs.hpp"
#include "platform/uuid.hpp"
#include "platform/linux/no_replace_rename.hpp"
#include "platform/linux/syscall_helpers.hpp"

namespace quorvane {

using linux_calls::retry;

namespace {

// The C calls stop at the first NUL and would name a shorter path.
bool has_nul(const std::filesystem::path& item) { return item.native().find('\0') != std::string::npos; }

// One entry of the folder and nothing else: a "/" would walk into other folders, "." and ".."
// name the folder itself or its parent.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

EntryInfo info_from(const struct stat& info) {
    EntryType type = EntryType::other;
    if (S_ISREG(info.st_mode)) type = EntryType::file;
    else if (S_ISDIR(info.st_mode)) type = EntryType::folder;
    else if (S_ISLNK(info.st_mode)) type = EntryType::link;
    return EntryInfo{.type = type,
                     .size = static_cast<std::uint64_t>(info.st_size),
                     .device = static_cast<std::uint64_t>(info.st_dev),
                     .inode = static_cast<std::uint64_t>(info.st_ino),
                     .modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The buffer of a copy the kernel refuses. Smaller than a piece the kernel copies: a kernel
// settings file answers a read of 4 MiB with ENOMEM.
constexpr std::size_t read_buffer_bytes = 1024 * 1024;

// Copies everything from in to out, copy_chunk_bytes at most per call. The kernel copies where
// it can; where it refuses the pair of files, the data goes through a buffer instead.
Result<> copy_content(int in, int out, const ChunkDone& chunk_done) {
    bool in_kernel = true;
    // Allocated only when the kernel refuses, and never cleared: every byte used is read first.
    std::unique_ptr<char[]> buffer;
    std::uint64_t total = 0;
    for (;;) {
        ssize_t copied = 0;
        if (in_kernel) {
            copied = retry([&] { return ::copy_file_range(in, nullptr, out, nullptr, copy_chunk_bytes, 0); });
            if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                in_kernel = false;
                continue;
            }
            if (copied == 0 && total == 0) {
                // Some file systems (proc, sys) show the kernel's copy an empty file that reading
                // fills: an end found at once is confirmed by reading one byte.
                char first = 0;
                copied = retry([&] { return ::read(in, &first, 1); });
                if (copied > 0) {
                    if (auto written = write_all(out, std::string_view(&first, 1)); !written) return written;
                    in_kernel = false;
                }
            }
        } else {
            if (!buffer) buffer.reset(new char[read_buffer_bytes]);
            copied = retry([&] { return ::read(in, buffer.get(), read_buffer_bytes); });
            if (copied > 0) {
                if (auto written = write_all(out, std::string_view(buffer.get(), static_cast<std::size_t>(copied))); !written) return written;
            }
        }
        if (copied < 0) return fail_errno(errno);
        if (copied == 0) return {};
        total += static_cast<std::uint64_t>(copied);
        if (chunk_done && !chunk_done(static_cast<std::uint64_t>(copied))) return fail_errno(ECANCELED);
    }
}

// Gives a file or folder this process made the permission bits and the times of its source. Only
// the permission bits: a set-user-id bit on a copy this process owns would lend the copy rights
// its source never had. A file system that keeps no mode or times of its own (a FAT stick, many
// FUSE, sshfs and SMB mounts) refuses them; the copy is complete without them, as a plain cp's
// is, and keeps what that file system gave it. Answers 0 or an errno.
int keep_mode_and_times(int made, const struct stat& source) {
    if (::fchmod(made, source.st_mode & 0777) != 0 && !linux_calls::metadata_refused(errno)) return errno;
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(made, times) != 0 && !linux_calls::metadata_refused(errno)) return errno;
    return 0;
}

// The path a link holds, as it holds it. EINVAL when the entry is no link.
Result<std::string> read_link_target(const std::filesystem::path& link) {
    // A link's own size is the length of its path on most file systems, but not on all (some
    // report 0), and it may change between the two calls: the buffer grows until the path fits.
    for (std::size_t size = 256;; size *= 2) {
        std::string target(size, '\0');
        const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length < 0) return fail_errno(errno);
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
    }
}

}  // namespace

Result<EntryInfo> entry_info(const std::filesystem::path& entry) {
    if (has_nul(entry)) return fail_errno(EINVAL);
    struct stat info{};
    if (::lstat(entry.c_str(), &info) != 0) return fail_errno(errno);
    return info_from(info);
}

Result<EntryInfo> entry_info_at(int folder, std::string_view name) {
    if (!plain_name(name)) return fail_errno(EINVAL);
    struct stat info{};
    if (::fstatat(folder, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
    return info_from(info);
}

Result<EntryInfo> entry_info_of(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) return fail_errno(errno);
    return info_from(info);
}

Result<UniqueFd> open_folder(const std::filesystem::path& folder) {
    if (has_nul(folder)) return fail_errno(EINVAL);
    int fd = retry([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return fail_errno(errno);
    return UniqueFd(fd);
}

Result<UniqueFd> open_folder_at(int folder, std::string_view name) {
    if (!plain_name(name)) return fail_errno(EINVAL);
    const std::string entry(name);
    int fd = retry([&] { return ::openat(folder, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return fail_errno(errno);
    return UniqueFd(fd);
}

Result<> make_folder_at(int folder, std::string_view name) {
    if (!plain_name(name)) return fail_errno(EINVAL);
    if (::mkdirat(folder, std::string(name).c_str(), 0700) != 0) return fail_errno(errno);
    return {};
}

Result<> copy_folder_attributes(const std::filesystem::path& source, int folder) {
    if (has_nul(source)) return fail_errno(EINVAL);
    struct stat info{};
    if (::stat(source.c_str(), &info) != 0) return fail_errno(errno);
    if (int error = keep_mode_and_times(folder, info); error != 0) return fail_errno(error);
    return {};
}

Result<> remove_empty_folder(const std::filesystem::path& folder) {
    if (has_nul(folder)) return fail_errno(EINVAL);
    if (::rmdir(folder.c_str()) != 0) return fail_errno(errno);
    return {};
}

Result<> copy_file_to(const std::filesystem::path& source, int folder, std::string_view name, Existing existing,
                      const ChunkDone& chunk_done) {
    if (!plain_name(name) || has_nul(source)) return fail_errno(EINVAL);
    const std::string entry(name);
    // Not waiting on open: a named pipe reached through a link is refused below, not read.
    int in_fd = retry([&] { return ::open(source.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (in_fd < 0) return fail_errno(errno);
    UniqueFd in(in_fd);
    struct stat info{};
    if (::fstat(in.get(), &info) != 0) return fail_errno(errno);
    if (S_ISDIR(info.st_mode)) return fail_errno(EISDIR);
    if (!S_ISREG(info.st_mode)) return fail_errno(ENOTSUP);

    // A new name is written in place: made here, so it is ours to remove if the copy fails. A
    // file being replaced stays whole until its copy is complete, so that copy is written under
    // a temporary name and renamed over it at the end.
    const bool replacing = existing == Existing::replace;
    if (replacing) {
        // Refused before any data is copied, rather than after.
        struct stat there{};
        if (::fstatat(folder, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode)) return fail_errno(EISDIR);
    }
    const std::string written = replacing ? ".quorvane-" + new_uuid_hex() + ".tmp" : entry;
    // Private until complete; the source's permissions are given once the content is in place.
    int out_fd = retry([&] { return ::openat(folder, written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (out_fd < 0) {
        const int error = errno;
        struct stat there{};
        if (error == EEXIST && ::fstatat(folder, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode)) {
            return fail_errno(EISDIR);
        }
        return fail_errno(error);
    }
    UniqueFd out(out_fd);
    auto discard = [&](Error error) -> Result<> {
        out.reset();
        ::unlinkat(folder, written.c_str(), 0);
        return fail(std::move(error));
    };

    if (auto copied = copy_content(in.get(), out.get(), chunk_done); !copied) return discard(copied.error());
    if (int error = keep_mode_and_times(out.get(), info); error != 0) return discard(system_error(error));
    // A network file system may report a failed write only when the file is closed.
    if (int error = out.reset(); error != 0) return discard(system_error(error));
    if (replacing && ::renameat(folder, written.c_str(), folder, entry.c_str()) != 0) return discard(system_error(errno));
    return {};
}

Result<> copy_link_to(const std::filesystem::path& source, int folder, std::string_view name, Existing existing) {
    if (!plain_name(name) || has_nul(source)) return fail_errno(EINVAL);
    auto target = read_link_target(source);
    if (!target) return fail(target.error());
    const std::string entry(name);
    if (existing == Existing::refuse) {
        if (::symlinkat(target->c_str(), folder, entry.c_str()) != 0) return fail_errno(errno);
        return {};
    }
    // A folder at the name is refused before anything is made, as a file's copy refuses it.
    struct stat there{};
    if (::fstatat(folder, entry.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode)) return fail_errno(EISDIR);
    const std::string made = ".quorvane-" + new_uuid_hex() + ".tmp";
    if (::symlinkat(target->c_str(), folder, made.c_str()) != 0) return fail_errno(errno);
    if (::renameat(folder, made.c_str(), folder, entry.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder, made.c_str(), 0);
        return fail_errno(error);
    }
    return {};
}

Result<> move_entry_to(const std::filesystem::path& source, int folder, std::string_view name, Existing existing) {
    if (!plain_name(name) || has_nul(source)) return fail_errno(EINVAL);
    const std::string entry(name);
    if (existing == Existing::replace) {
        if (::renameat(AT_FDCWD, source.c_str(), folder, entry.c_str()) != 0) return fail_errno(errno);
        return {};
    }
    if (int error = linux_calls::rename_without_replacing(AT_FDCWD, source.c_str(), folder, entry.c_str()); error != 0) return fail_errno(error);
    return {};
}

}  // namespace quorvane
