#pragma once
// Small helpers the Linux layer shares around its system calls. Internal to src/platform/linux.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/stat.h>

#include "platform/file_identity.hpp"

namespace quorvane::linux_calls {

// Which file a stat describes.
inline FileIdentity identity_from(const struct stat& info) {
    return FileIdentity{.device = static_cast<std::uint64_t>(info.st_dev), .inode = static_cast<std::uint64_t>(info.st_ino)};
}

// Runs a system call again while a signal interrupts it.
template <class Call>
auto retry(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Whether a change of a file's mode, owner, times or extended attributes failed because the file
// system keeps no such thing of its own: a FAT or exFAT mount without "quiet" answers EPERM, FUSE,
// sshfs and SMB mounts EPERM, EOPNOTSUPP (the same number as ENOTSUP) or ENOSYS. A file this
// process made on a local disk never meets these.
inline bool metadata_refused(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// In a freshly started child, before exec: every handler back to its default, so the program
// started does not inherit ours, and then no signal blocked. In that order: a child that runs in
// our memory must never run one of our handlers. Async-signal-safe.
inline void reset_signals_in_child() {
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &default_action, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace quorvane::linux_calls
