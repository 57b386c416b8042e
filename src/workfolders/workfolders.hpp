#pragma once
// The changes of the Workfolder List: add, remove, rename, recolour, repoint, reorder and the
// Details Panel fields. Each one is checked, made and saved to workfolders.json while the
// Workfolder List lock is held, so the file always matches a list the program really had. A
// change whose save fails is undone: the page shows the failure, and the list it asks for next
// must not carry a change it was told did not happen.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/records.hpp"
#include "platform/error.hpp"

namespace quorvane {

struct AppState;

// A name longer than this is refused; a folder name is cut to it. A mount point's label is
// taken whole: the user chose it for the file system and knows it by it.
inline constexpr std::size_t max_name_code_points = 80;
// Description and Todo: far more than anyone types, few enough to keep workfolders.json small.
inline constexpr std::size_t max_details_code_points = 100'000;
// The Exclude List is matched against every name the listing, search and watch see.
inline constexpr std::size_t max_exclude_patterns = 200;
// The longest name a file system allows, so no longer pattern can match anything.
inline constexpr std::size_t max_pattern_code_points = 260;

// How a folder path is compared with the folders already registered. Linux tells case apart and
// has no second separator, so two folders are the same only when their paths are equal byte for
// byte; trailing "/" are dropped ("/" itself stays "/").
std::string path_key(std::string_view path);

// The first Workfolder whose id equals the id byte for byte, or "Workfolder not found.".
Result<Workfolder*> find_workfolder(std::vector<Workfolder>& workfolders, std::string_view id);

// Points the Workfolder with the id at the folder display (a display path), unless another
// Workfolder already uses it ("Another Workfolder already uses {}."). The name stays.
Result<Workfolder> check_duplicate_path(std::vector<Workfolder>& workfolders, std::string_view id, const std::string& display);

// The name a new Workfolder gets from its folder: the label of the file system mounted there,
// trimmed, when it has one that is valid text; else the folder's own name cut to
// max_name_code_points; "/" for the root.
std::string name_for_folder(std::string_view display, const std::optional<std::string>& label);

// The Details Panel fields to change; a field left empty stays as it is.
struct DetailsPatch {
    std::optional<WorkfolderLinks> links;
    std::optional<std::string> description;
    std::optional<std::string> todo;
    std::optional<std::vector<std::string>> exclude;
    std::optional<bool> show_hidden;
};

// Reads the patch object; a key missing or null leaves that field unchanged, other keys are
// ignored. A failure is the reason the argument error gives.
Result<DetailsPatch> read_details_patch(const nlohmann::json& value);

// The answer to an added folder: the new Workfolder, or the id of the one that has it already.
struct WorkfolderAddResult {
    std::optional<Workfolder> added;
    std::string duplicate_of;
};

nlohmann::ordered_json to_json(const WorkfolderAddResult& result);

// A copy of the list, in display order.
std::vector<Workfolder> list_workfolders(const AppState& state);

// Registers a folder: "Folder not found: {}" or "Not a folder: {}" with the path as given. A folder
// that is registered already is no error: the answer names the Workfolder that has it.
Result<WorkfolderAddResult> add_workfolder(AppState& state, std::string_view path);

// Removes the Workfolder and, once that is saved, closes its terminals.
Result<> remove_workfolder(AppState& state, std::string_view id);

Result<Workfolder> rename_workfolder(AppState& state, std::string_view id, std::string_view name);

// A palette name, or none for no colour.
Result<Workfolder> set_workfolder_color(AppState& state, std::string_view id, const std::optional<std::string>& color);

Result<Workfolder> set_workfolder_path(AppState& state, std::string_view id, std::string_view path);

// ids must hold every current id exactly once, in the new order.
Result<> reorder_workfolders(AppState& state, const std::vector<std::string>& ids);

// Applies the patch in one save, then hands the new Exclude List and hidden-entries choice to
// the Workfolder's live folder watch.
Result<Workfolder> update_workfolder(AppState& state, std::string_view id, const DetailsPatch& patch);

}  // namespace quorvane
