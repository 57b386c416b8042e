/*
 * Wraps realpath, stat and lstat for std::filesystem paths, refusing any path that holds a NUL
 * byte before it reaches the C calls.
 */
#include "platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace quorvane {

namespace {

// The C calls stop at the first NUL: "a\0/x" would quietly become "a".
bool has_nul(const std::filesystem::path& item) { return item.native().find('\0') != std::string::npos; }

}  // namespace

Result<std::filesystem::path> canonical_path(const std::filesystem::path& item) {
    if (has_nul(item)) return fail_errno(EINVAL);
    // Given a null buffer, realpath allocates the result itself, and unique_ptr hands it back to
    // free on every return.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(item.c_str(), nullptr), &std::free);
    if (!resolved) return fail_errno(errno);
    return std::filesystem::path(resolved.get());
}

bool is_folder(const std::filesystem::path& item) {
    struct stat info{};
    return !has_nul(item) && ::stat(item.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// lstat looks at the link itself rather than its target, so a link to a missing file still counts.
bool is_link(const std::filesystem::path& item) {
    struct stat info{};
    return !has_nul(item) && ::lstat(item.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace quorvane
