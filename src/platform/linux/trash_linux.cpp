#include "platform/trash.hpp"

#include <cerrno>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/linux/glib_ptr.hpp"

namespace quorvane {

namespace {

// The C calls stop at a NUL byte and would name a shorter path.
bool has_nul(const std::filesystem::path& entry) { return entry.native().find('\0') != std::string::npos; }

// Straight to the local file system: the default VFS may load modules that reach for a desktop
// daemon, and everything we trash is a local path.
GObjectPtr<GFile> local_file(const std::filesystem::path& entry) {
    return GObjectPtr<GFile>(g_vfs_get_file_for_path(g_vfs_get_local(), entry.c_str()));
}

}  // namespace

bool can_trash(const std::filesystem::path& entry) {
    if (has_nul(entry)) return false;
    auto file = local_file(entry);
    GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH,
                                                 G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr));
    return info && g_file_info_get_attribute_boolean(info.get(), G_FILE_ATTRIBUTE_ACCESS_CAN_TRASH);
}

Result<> move_to_trash(const std::filesystem::path& entry) {
    if (has_nul(entry)) return fail_errno(EINVAL);
    auto file = local_file(entry);
    GError* raw_error = nullptr;
    if (g_file_trash(file.get(), nullptr, &raw_error)) return {};
    GErrorPtr error(raw_error);
    return fail(error ? std::string(error->message) : system_error_text(EIO));
}

}  // namespace quorvane
