/*
 * Reads the kernel's mount table for this process, /proc/self/mountinfo, to list mount points and
 * to find the device mounted on a folder. For a label, that device's major and minor numbers are
 * matched against the block devices reached through the links in the label folder. Each table line
 * is split on blanks into its first five fields. The mount-point field is unescaped before it is
 * compared, so a folder with a blank in its name still matches. The label is the link's name with
 * its \xHH escapes undone.
 */
#include "platform/mounts.hpp"

#include <array>
#include <charconv>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/fs.hpp"

namespace quorvane {

namespace {

// Where udev keeps one link per labelled file system, named after the label and leading to the
// device node.
constexpr const char* labels_folder = "/dev/disk/by-label";

bool is_octal(char c) { return c >= '0' && c <= '7'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A mount point as the mount table writes it, with its octal escapes undone.
std::string unescape_mount_point(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // All three characters after the backslash must be octal digits, or the backslash is
        // copied as it is. For example, "a\040b" becomes "a b", since 4·8+0 = 32.
        if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) && is_octal(field[i + 3])) {
            text.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

// The blank-separated fields of one line of the mount table, as many as asked for.
template <std::size_t N>
bool split_fields(std::string_view line, std::array<std::string_view, N>& fields) {
    std::size_t start = 0;
    for (auto& field : fields) {
        // When the previous field ended at the end of the line, start is one past it. So "1 2 3"
        // asked for five fields fails on the fourth, while a trailing blank gives an empty last
        // field.
        if (start > line.size()) return false;
        auto end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        field = line.substr(start, end - start);
        start = end + 1;
    }
    return true;
}

std::optional<std::uint32_t> parse_number(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, trailing characters as in "8a", and values past the uint32 range all give
    // nothing.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// "8:1" gives major 8 and minor 1. A missing colon, or a non-number on either side, gives nothing.
std::optional<MountDevice> parse_device(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto major = parse_number(text.substr(0, colon));
    auto minor = parse_number(text.substr(colon + 1));
    if (!major || !minor) return std::nullopt;
    return MountDevice{*major, *minor};
}

}  // namespace

std::optional<MountDevice> mounted_device(std::string_view mount_table, std::string_view folder) {
    std::optional<MountDevice> found;
    while (!mount_table.empty()) {
        auto end = mount_table.find('\n');
        auto line = mount_table.substr(0, end);
        // A last line without a newline is still read. A trailing newline leaves an empty view,
        // which ends the loop.
        mount_table = end == std::string_view::npos ? std::string_view() : mount_table.substr(end + 1);
        // Mount id, parent id, device, root of the mount, mount point.
        std::array<std::string_view, 5> fields;
        if (!split_fields(line, fields) || unescape_mount_point(fields[4]) != folder) continue;
        // A later mount on the same folder hides the earlier one.
        if (auto device = parse_device(fields[2])) found = device;
    }
    return found;
}

std::vector<std::filesystem::path> mount_points_in(std::string_view mount_table) {
    std::vector<std::filesystem::path> points;
    while (!mount_table.empty()) {
        auto end = mount_table.find('\n');
        auto line = mount_table.substr(0, end);
        mount_table = end == std::string_view::npos ? std::string_view() : mount_table.substr(end + 1);
        std::array<std::string_view, 5> fields;
        // Lines with fewer than five fields, or an empty mount point, are skipped.
        if (split_fields(line, fields) && !fields[4].empty()) points.emplace_back(unescape_mount_point(fields[4]));
    }
    return points;
}

std::vector<std::filesystem::path> current_mount_points() {
    auto mount_table = read_file("/proc/self/mountinfo");
    // An unreadable table yields an empty list, the same as a table with no mounts.
    if (!mount_table) return {};
    return mount_points_in(*mount_table);
}

std::string decode_label_link(std::string_view name) {
    std::string text;
    text.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The hex digits may be either case. For example, "My\x20Disk" becomes "My Disk", since
        // 2·16+0 = 32.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex_value(name[i + 2]) >= 0 && hex_value(name[i + 3]) >= 0) {
            text.push_back(static_cast<char>((hex_value(name[i + 2]) << 4) | hex_value(name[i + 3])));
            i += 3;
        } else {
            text.push_back(name[i]);
        }
    }
    return text;
}

std::optional<std::string> mount_label(const std::filesystem::path& folder) {
    auto mount_table = read_file("/proc/self/mountinfo");
    if (!mount_table) return std::nullopt;
    // The folder is compared byte for byte with the unescaped mount point, without any canonical
    // form, so "/mnt/x/" does not match "/mnt/x".
    auto device = mounted_device(*mount_table, folder.native());
    if (!device) return std::nullopt;
    auto links = list_folder(labels_folder);
    if (!links) return std::nullopt;
    for (const auto& name : *links) {
        auto link = std::filesystem::path(labels_folder) / name;
        struct stat info{};
        // stat follows the link to the device node. Links that cannot be followed, or that lead to
        // something other than a block device, are skipped, and the first match wins.
        if (::stat(link.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) continue;
        if (::major(info.st_rdev) == device->major && ::minor(info.st_rdev) == device->minor) return decode_label_link(name);
    }
    return std::nullopt;
}

}  // namespace quorvane
