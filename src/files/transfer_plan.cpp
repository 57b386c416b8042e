#include "files/transfer_plan.hpp"

#include <algorithm>
#include <string_view>

#include "files/path_guard.hpp"
#include "platform/file_copy.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"

namespace quorvane {

namespace {

// The last segment of a relative path that names something: "a/b/" and "a/./b/." both end in
// "b". The Workfolder's own folder ("", ".") has none.
std::string last_segment(std::string_view relative) {
    while (!relative.empty()) {
        const auto slash = relative.rfind('/');
        const auto segment = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
        if (!segment.empty() && segment != ".") return std::string(segment);
        if (slash == std::string_view::npos) break;
        relative = relative.substr(0, slash);
    }
    return {};
}

TransferItem prepare_source(const AppState& state, const ItemRef& source) {
    TransferItem item{.name = last_segment(source.path)};
    // Why a source can't be resolved does not matter here: the plan shows it as missing and
    // the run skips it.
    auto workfolder = resolve_workfolder(state, source.workfolder_id);
    if (!workfolder) return item;
    auto resolved = resolve_in_workfolder(workfolder->path, source.path);
    if (!resolved) return item;
    auto root = canonical_path(workfolder->path);
    item.workfolder_root = root && same_path(*root, *resolved);
    if (item.name.empty()) item.name = resolved->filename().native();
    item.dir = is_folder(*resolved);
    item.path = std::move(*resolved);
    return item;
}

}  // namespace

Result<PreparedTransfer> prepare_transfer(const AppState& state, const std::vector<ItemRef>& sources, const ItemRef& target) {
    auto workfolder = resolve_workfolder(state, target.workfolder_id);
    if (!workfolder) return fail(workfolder.error());
    auto folder = resolve_in_workfolder(workfolder->path, target.path);
    if (!folder) return fail(folder.error());
    if (!is_folder(*folder)) return fail("The target is not a folder.");

    PreparedTransfer prepared{.root = workfolder->path, .target = std::move(*folder), .items = {}};
    prepared.items.reserve(sources.size());
    for (const auto& source : sources) {
        auto item = prepare_source(state, source);
        // Both paths are canonical, so comparing whole components is enough: no spelling,
        // separator or link can make a folder look apart from its own subfolder. A folder
        // copied into itself would never stop growing.
        if (item.path && item.dir && is_within(*item.path, prepared.target)) return fail("Can't paste a folder into itself.");
        prepared.items.push_back(std::move(item));
    }
    return prepared;
}

bool same_folder(const std::filesystem::path& one, const std::filesystem::path& other) {
    if (same_path(one, other)) return true;
    auto first = identity_of(one);
    if (!first) return false;
    auto second = identity_of(other);
    return second && *first == *second;
}

namespace {

// `inside` holds the folders being counted: one met again below itself (a folder mounted again
// inside its own tree) counts nothing.
TransferTotals count_tree_inside(const std::filesystem::path& entry, const std::shared_ptr<const FoldersOnPath>& inside) {
    auto info = entry_info(entry);
    if (!info) return {};
    if (info->type != EntryType::folder) return TransferTotals{.files = 1, .bytes = info->size};
    const FileIdentity folder{.device = info->device, .inode = info->inode};
    if (is_on_path(inside.get(), folder)) return {};
    TransferTotals totals;
    auto names = list_folder(entry);
    if (!names) return totals;
    const auto here = path_down_to(inside, folder);
    for (const auto& name : *names) {
        const auto inner = count_tree_inside(entry / name, here);
        totals.files += inner.files;
        totals.bytes += inner.bytes;
    }
    return totals;
}

}  // namespace

TransferTotals count_tree(const std::filesystem::path& entry) {
    return count_tree_inside(entry, nullptr);
}

TransferPlan plan_transfer(const PreparedTransfer& prepared, TransferKind kind) {
    TransferPlan plan;
    plan.items.reserve(prepared.items.size());
    for (const auto& item : prepared.items) {
        PlanItem planned{.name = item.name, .dir = item.dir};
        if (!item.path) {
            planned.missing = true;
            plan.items.push_back(std::move(planned));
            continue;
        }
        if (same_folder(item.path->parent_path(), prepared.target)) {
            // A move leaves it where it is; a copy gets a name of its own.
            planned.unchanged = kind == TransferKind::move;
        } else {
            // A link at the name is an entry the transfer would have to replace, wherever it
            // leads and whether or not anything is there.
            planned.conflict = entry_info(prepared.target / item.name).has_value();
        }
        if (!planned.unchanged) {
            const auto counted = count_tree(*item.path);
            plan.totals.files += counted.files;
            plan.totals.bytes += counted.bytes;
        }
        plan.items.push_back(std::move(planned));
    }
    return plan;
}

}  // namespace quorvane
