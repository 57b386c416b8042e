#pragma once
// Where the program keeps its files: one private folder per user.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace quorvane {

// What the choice of the data folder depends on, read from the environment by data_dir().
struct DataDirInputs {
    std::optional<std::string> quorvane_data_dir;  // QUORVANE_DATA_DIR
    std::optional<std::string> xdg_data_home;      // XDG_DATA_HOME
    std::optional<std::string> home;               // HOME
    std::filesystem::path temp;                    // the system's temporary folder
    unsigned user_id = 0;
    // Owner of "Quorvane" in the temporary folder, none when it does not exist.
    std::optional<unsigned> temp_folder_owner;
};

// The first rule that applies: QUORVANE_DATA_DIR unchanged (also when empty); the user's data
// folder ($XDG_DATA_HOME, else ~/.local/share) joined with "Quorvane"; else "Quorvane" in the
// temporary folder, or "Quorvane-{uid}" there when "Quorvane" belongs to another user.
std::filesystem::path choose_data_dir(const DataDirInputs& inputs);

// Why a folder in the shared temporary folder can't hold the program's files, none when it can:
// anyone may have made it first, so it must be a real folder of the user's that only they reach.
std::optional<std::string> unsafe_temp_data_dir(const EntryAccess& access, unsigned user_id);

// The data folder for the current environment, evaluated anew on every call. One in the
// temporary folder is made private when missing and checked on every call; it fails with the
// reason when it is not safe to use.
Result<std::filesystem::path> data_dir();

}  // namespace quorvane
