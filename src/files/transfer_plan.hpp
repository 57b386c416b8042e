#pragma once
// Copying or moving items into a folder of any Workfolder takes two commands: a plan that looks
// without changing anything (which sources are gone, which names are taken, how much there is
// to do), so that the page can ask how to settle each conflict, and then the run. Both start by
// preparing the same sources and target, here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/app_state.hpp"
#include "platform/error.hpp"

namespace quorvane {

// One file or folder: a Workfolder's id and the relative path of the item in it.
struct ItemRef {
    std::string workfolder_id;
    std::string path;
};

enum class TransferKind { copy, move };

// The answer to a name conflict of one source.
enum class Resolution { replace, skip, keep_both };

// One prepared source.
struct TransferItem {
    // The last segment of the source's relative path: the name it gets in the target folder. A
    // Workfolder's own folder is named after that folder.
    std::string name;
    // The source as the path guard resolved it, links followed; none when it is missing.
    std::optional<std::filesystem::path> path;
    bool dir = false;              // the resolved path is a folder
    bool workfolder_root = false;  // the resolved path is its Workfolder's own folder
};

struct PreparedTransfer {
    std::string root;                // the target Workfolder's folder, as stored
    std::filesystem::path target;    // the target folder, canonical
    std::vector<TransferItem> items;  // in source order
};

// Resolves the target folder and each source. A source that can't be found or resolved is
// missing, not a failure. Fails with the path guard's messages for the target, "The target is
// not a folder.", or "Can't paste a folder into itself." when a folder source is the target or
// holds it, compared by whole path components.
Result<PreparedTransfer> prepare_transfer(const AppState& state, const std::vector<ItemRef>& sources, const ItemRef& target);

struct TransferTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Whether two paths name one folder: the same path, or the same folder seen through another
// mount of it (a bind mount shows one folder under two paths that no spelling can match).
bool same_folder(const std::filesystem::path& one, const std::filesystem::path& other);

// The files and bytes under a path; links are counted as the small entries they are, never
// followed. What can't be read counts as nothing, and so does a folder met again below itself
// (mounted again inside its own tree).
TransferTotals count_tree(const std::filesystem::path& entry);

struct PlanItem {
    std::string name;
    bool dir = false;
    bool missing = false;
    bool conflict = false;   // an entry of that name is in the target folder, a link included
    bool unchanged = false;  // a move into the folder that already holds the source
};

struct TransferPlan {
    std::vector<PlanItem> items;
    TransferTotals totals;  // over the sources the transfer would touch
};

// What a transfer of the prepared sources would do, changing nothing.
TransferPlan plan_transfer(const PreparedTransfer& prepared, TransferKind kind);

}  // namespace quorvane
