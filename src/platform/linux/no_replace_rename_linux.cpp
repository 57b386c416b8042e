#include "platform/linux/no_replace_rename.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_identity.hpp"
#include "platform/linux/syscall_helpers.hpp"

namespace quorvane::linux_calls {

namespace {

// An empty name looks at the folder itself.
std::optional<FileIdentity> identity_at(int folder, const char* name) {
    struct stat info{};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0)) != 0) return std::nullopt;
    return identity_from(info);
}

// Whether a failed hard link says only that the file system has none (or none for this file).
bool no_hard_links(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK; }

// Whether the folder that would hold the name `to` is the folder `source` or lies inside it, seen
// by walking up its parents. The kernel refuses such a move; the fallback must refuse it before
// it reserves anything, or a folder would appear inside the source and vanish again.
bool lies_inside(int to_folder, const char* to, const FileIdentity& source) {
    const std::string_view name(to);
    const auto slash = name.rfind('/');
    const std::string parent = slash == std::string_view::npos ? std::string(".") : std::string(name.substr(0, slash == 0 ? 1 : slash));
    int folder = ::openat(to_folder, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    std::optional<FileIdentity> previous;
    // Deep enough for any real tree; a loop through a strange mount ends here too.
    for (int depth = 0; depth < 4096; ++depth) {
        const auto here = identity_at(folder, "");
        if (!here || here == previous) break;
        if (*here == source) {
            ::close(folder);
            return true;
        }
        previous = here;
        const int up = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        if (up < 0) return false;
        folder = up;
    }
    ::close(folder);
    return false;
}

// Whether a failed rename onto an existing entry is how a file system that never replaces one
// answers: a folder shared from a Windows host refuses with EACCES or EPERM, an SFTP server
// without the POSIX rename with EPERM, others say the name is taken.
bool refuses_to_replace(int error) { return error == EEXIST || error == ENOTEMPTY || error == EACCES || error == EPERM; }

// Takes the name with an entry made here, exclusively, of the kind a rename may replace: an
// empty folder for a folder, an empty file for anything else. Answers what it made, or the errno
// (EEXIST when anything is at the name, a link included).
struct Reservation {
    FileIdentity identity;
    int error = 0;
};

Reservation reserve(int folder, const char* name, bool for_folder) {
    if (for_folder) {
        if (::mkdirat(folder, name, 0700) != 0) return {.error = errno};
        auto made = identity_at(folder, name);
        if (!made) {
            const int error = errno;
            ::unlinkat(folder, name, AT_REMOVEDIR);
            return {.error = error};
        }
        return {.identity = *made};
    }
    const int fd = retry([&] { return ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) return {.error = errno};
    struct stat info{};
    const int looked = ::fstat(fd, &info);
    const int error = errno;
    ::close(fd);
    if (looked != 0) {
        ::unlinkat(folder, name, 0);
        return {.error = error};
    }
    return {.identity = identity_from(info)};
}

// Removes the reservation while it is still the entry made here; anything else at the name is
// left alone. Answers whether the name is free now.
bool release(int folder, const char* name, bool for_folder, const FileIdentity& made) {
    auto there = identity_at(folder, name);
    if (!there) return errno == ENOENT;
    if (*there != made) return false;
    return ::unlinkat(folder, name, for_folder ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT;
}

}  // namespace

int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to) {
    if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
    // File systems without the flag answer EINVAL (the NFS client, FUSE, 9p, shared folders of
    // virtual machines). A folder moved into itself does too, which is told apart here.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat source{};
    if (::fstatat(from_folder, from, &source, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    const bool folder = S_ISDIR(source.st_mode);
    if (folder && lies_inside(to_folder, to, identity_from(source))) return EINVAL;
    if (!folder) {
        // A hard link never replaces, and takes the name in one step.
        if (::linkat(from_folder, from, to_folder, to, 0) == 0) {
            // The entry is in its place now; a second name left behind is no reason to call it failed.
            ::unlinkat(from_folder, from, 0);
            return 0;
        }
        if (!no_hard_links(errno)) return errno;
    }
    // The name is taken first with an entry of our own, then the source is renamed over it: a
    // folder replaces only an empty folder and a file only a file, so nobody else's entry can be
    // at the name when it is replaced, and meanwhile a competing exclusive creation of the name
    // fails as it would against the source. What remains open: a program that removes the
    // reservation and puts its own entry in its place, or writes into the reserved empty file
    // without creating it exclusively, in the moment before the rename, loses that entry.
    const auto reserved = reserve(to_folder, to, folder);
    if (reserved.error != 0) return reserved.error;
    if (retry([&] { return ::renameat(from_folder, from, to_folder, to); }) == 0) return 0;
    const int refused = errno;
    // Nothing was renamed. A reservation that is no longer the entry made here, or a reserved
    // folder something was put into, means another program has taken the name meanwhile.
    if (!release(to_folder, to, folder, reserved.identity)) return EEXIST;
    // Some file systems rename but never replace (a folder on a Windows host, an SFTP server
    // without the POSIX rename): they refuse the rename over the reservation as they refuse any
    // rename onto an existing entry, and with the reservation gone the name is free for a plain
    // rename, once more looked at first. Any other failure (a server that did not answer in time,
    // a stale handle) comes from a file system that may well replace: there a plain rename could
    // replace what another program put at the name after the look, so that failure comes back.
    if (!refuses_to_replace(refused)) return refused;
    struct stat there{};
    if (::fstatat(to_folder, to, &there, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (retry([&] { return ::renameat(from_folder, from, to_folder, to); }) == 0) return 0;
    return errno;
}

}  // namespace quorvane::linux_calls
