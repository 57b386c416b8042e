// Loaded into a process with LD_PRELOAD, makes the file system look like one of those that lack
// calls a local disk has: QUORVANE_TEST_MISSING lists what is missing.
//   rename-noreplace  renameat2 with RENAME_NOREPLACE answers EINVAL, as the NFS client, sshfs and
//                     other FUSE file systems, 9p and the shared folders of virtual machines do
//   link              link and linkat answer EPERM, as on a file system without hard links
//   rename-over-folder a rename onto an existing folder answers EACCES, as the shared folder of
//                     a virtual machine on a Windows host does: such a host never replaces one
//   rename-interrupted a plain rename onto an existing entry answers EIO, as a network file system
//                     does whose server did not answer in time; and whoever renames onto a free
//                     name finds it taken just before by another program (a file, or an empty
//                     folder for a folder), which a file system that replaces then loses
//   mode              a change of permission bits answers EPERM, as a FAT or exFAT file system
//                     mounted without "quiet" does: its files all share the mount's mode
//   metadata          a change of mode, owner or times answers EPERM and the setting of an
//                     extended attribute EOPNOTSUPP, as many FUSE, sshfs and SMB mounts do
// Everything else goes to the C library.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>
// The flag alone: the C library's headers declare the calls replaced here.
#include <linux/fs.h>

namespace {

bool missing(const char* call) {
    const char* listed = std::getenv("QUORVANE_TEST_MISSING");
    if (listed == nullptr) return false;
    const std::size_t length = std::strlen(call);
    for (const char* at = listed; (at = std::strstr(at, call)) != nullptr; at += length) {
        const bool starts = at == listed || at[-1] == ' ' || at[-1] == ',';
        const bool ends = at[length] == '\0' || at[length] == ' ' || at[length] == ',';
        if (starts && ends) return true;
    }
    return false;
}

bool onto_a_folder(int to_folder, const char* to) {
    if (!missing("rename-over-folder")) return false;
    struct stat there{};
    if (::fstatat(to_folder, to, &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(there.st_mode)) return false;
    errno = EACCES;
    return true;
}

// A passing failure of the rename over an existing entry, or another program quicker to a free
// name: answers whether the rename fails here.
bool interrupted(int from_folder, const char* from, int to_folder, const char* to) {
    if (!missing("rename-interrupted")) return false;
    struct stat there{};
    if (::fstatat(to_folder, to, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EIO;
        return true;
    }
    struct stat source{};
    if (::fstatat(from_folder, from, &source, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(source.st_mode)) {
        ::mkdirat(to_folder, to, 0700);
    } else {
        const int fd = ::openat(to_folder, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, "theirs", 6);
            ::close(fd);
        }
    }
    return false;
}

// The answer of a file system that keeps no mode of its own, or none of the file's metadata.
bool mode_refused() {
    if (!missing("mode") && !missing("metadata")) return false;
    errno = EPERM;
    return true;
}

bool metadata_refused(int error) {
    if (!missing("metadata")) return false;
    errno = error;
    return true;
}

template <class Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    if ((flags & RENAME_NOREPLACE) != 0 && missing("rename-noreplace")) {
        errno = EINVAL;
        return -1;
    }
    if (onto_a_folder(to_folder, to)) return -1;
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return real(from_folder, from, to_folder, to, flags);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    if (onto_a_folder(to_folder, to) || interrupted(from_folder, from, to_folder, to)) return -1;
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(from_folder, from, to_folder, to);
}

int rename(const char* from, const char* to) {
    if (onto_a_folder(AT_FDCWD, to) || interrupted(AT_FDCWD, from, AT_FDCWD, to)) return -1;
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int link(const char* from, const char* to) {
    if (missing("link")) {
        errno = EPERM;
        return -1;
    }
    static const auto real = next<int (*)(const char*, const char*)>("link");
    return real(from, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    if (missing("link")) {
        errno = EPERM;
        return -1;
    }
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return real(from_folder, from, to_folder, to, flags);
}

int chmod(const char* file, mode_t mode) {
    if (mode_refused()) return -1;
    static const auto real = next<int (*)(const char*, mode_t)>("chmod");
    return real(file, mode);
}

int fchmod(int fd, mode_t mode) {
    if (mode_refused()) return -1;
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    return real(fd, mode);
}

int fchmodat(int folder, const char* file, mode_t mode, int flags) {
    if (mode_refused()) return -1;
    static const auto real = next<int (*)(int, const char*, mode_t, int)>("fchmodat");
    return real(folder, file, mode, flags);
}

int chown(const char* file, uid_t owner, gid_t group) {
    if (metadata_refused(EPERM)) return -1;
    static const auto real = next<int (*)(const char*, uid_t, gid_t)>("chown");
    return real(file, owner, group);
}

int fchown(int fd, uid_t owner, gid_t group) {
    if (metadata_refused(EPERM)) return -1;
    static const auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
    return real(fd, owner, group);
}

int fchownat(int folder, const char* file, uid_t owner, gid_t group, int flags) {
    if (metadata_refused(EPERM)) return -1;
    static const auto real = next<int (*)(int, const char*, uid_t, gid_t, int)>("fchownat");
    return real(folder, file, owner, group, flags);
}

int futimens(int fd, const struct timespec times[2]) {
    if (metadata_refused(EPERM)) return -1;
    static const auto real = next<int (*)(int, const struct timespec*)>("futimens");
    return real(fd, times);
}

int utimensat(int folder, const char* file, const struct timespec times[2], int flags) {
    if (metadata_refused(EPERM)) return -1;
    static const auto real = next<int (*)(int, const char*, const struct timespec*, int)>("utimensat");
    return real(folder, file, times, flags);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    if (metadata_refused(EOPNOTSUPP)) return -1;
    static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    return real(fd, name, value, size, flags);
}

}  // extern "C"
