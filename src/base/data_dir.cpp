#include "base/data_dir.hpp"

#include <cerrno>

#include <fmt/core.h>

#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace quorvane {

namespace {

constexpr const char* product_folder = "Quorvane";

bool is_set(const std::optional<std::string>& value) { return value && !value->empty(); }

// The per-user data folder of the desktop (XDG base directories), if the environment names one.
std::optional<std::filesystem::path> user_data_home(const DataDirInputs& in) {
    // The XDG rules ignore a relative XDG_DATA_HOME, and so do we: it would move with the working folder.
    if (is_set(in.xdg_data_home) && std::filesystem::path(*in.xdg_data_home).is_absolute()) return *in.xdg_data_home;
    if (is_set(in.home)) return std::filesystem::path(*in.home) / ".local" / "share";
    return std::nullopt;
}

}  // namespace

std::filesystem::path choose_data_dir(const DataDirInputs& in) {
    if (in.quorvane_data_dir) return *in.quorvane_data_dir;
    if (auto home = user_data_home(in)) return *home / product_folder;
    // A shared temporary folder: someone else may have made "Quorvane" first, and our files
    // must never land in a folder another user controls.
    if (!in.temp_folder_owner || *in.temp_folder_owner == in.user_id) return in.temp / product_folder;
    return in.temp / fmt::format("{}-{}", product_folder, in.user_id);
}

std::optional<std::string> unsafe_temp_data_dir(const EntryAccess& access, unsigned user_id) {
    if (access.link) return "it is a link";
    if (!access.folder) return "it is not a folder";
    if (access.owner != user_id) return "it belongs to another user";
    if (access.permissions != 0700) return fmt::format("its mode is {:04o}, not 0700", access.permissions);
    return std::nullopt;
}

Result<std::filesystem::path> data_dir() {
    DataDirInputs in{
        .quorvane_data_dir = get_env("QUORVANE_DATA_DIR"),
        .xdg_data_home = get_env("XDG_DATA_HOME"),
        .home = get_env("HOME"),
        .temp = temp_folder(),
        .user_id = current_user_id(),
        .temp_folder_owner = std::nullopt,
    };
    if (in.quorvane_data_dir || user_data_home(in)) return choose_data_dir(in);

    if (auto owner = owner_of(in.temp / product_folder)) in.temp_folder_owner = *owner;
    auto folder = choose_data_dir(in);
    // Made private here when missing; whatever is found is checked, also when this call made it.
    auto made = create_folders(folder);
    auto access = entry_access(folder);
    if (!access) {
        const auto lead = fmt::format("The data folder {} can't be made", folder.string());
        return fail_during({"make data folder", lead}, made ? access.error() : made.error());
    }
    if (auto reason = unsafe_temp_data_dir(*access, in.user_id)) {
        return fail(fmt::format("The data folder {} can't be used: {}.", folder.string(), *reason));
    }
    return folder;
}

}  // namespace quorvane
