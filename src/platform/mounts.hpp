#pragma once
// Mounted file systems: a folder that is the root of one is named after its file system's label
// when that has one, as a drive is named after its volume label.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The label of the file system mounted at the folder (a canonical path), as the system stores
// it (bytes, not necessarily UTF-8). None when nothing is mounted there, when the file system
// has no label, or when the system can't tell.
std::optional<std::string> mount_label(const std::filesystem::path& folder);

// The device number of a mounted file system.
struct MountDevice {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    bool operator==(const MountDevice&) const = default;
};

// The device of the file system mounted last (so the one visible) at the folder, from the text
// of the kernel's mount table (/proc/self/mountinfo, whose mount points escape blanks, tabs,
// line ends and backslashes as octal "\040", "\011", "\012", "\134"). None when nothing is
// mounted there.
std::optional<MountDevice> mounted_device(std::string_view mount_table, std::string_view folder);

// Every mount point in the text of the kernel's mount table, unescaped, in its order.
std::vector<std::filesystem::path> mount_points_in(std::string_view mount_table);

// The mount points this process sees now; none when the mount table can't be read.
std::vector<std::filesystem::path> current_mount_points();

// The label a link in /dev/disk/by-label stands for: udev writes each byte it does not allow in
// a file name as "\x" and two hexadecimal digits.
std::string decode_label_link(std::string_view name);

}  // namespace quorvane
