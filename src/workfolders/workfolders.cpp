#include "workfolders/workfolders.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/app_state.hpp"
#include "base/command_args.hpp"
#include "base/json_fields.hpp"
#include "base/unicode_text.hpp"
#include "files/path_guard.hpp"
#include "files/shell_ops.hpp"
#include "files/watch.hpp"
#include "platform/mounts.hpp"
#include "platform/paths.hpp"
#include "platform/uuid.hpp"
#include "terminals/close.hpp"
#include "terminals/registry.hpp"

namespace quorvane {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view not_found_message = "Workfolder not found.";

std::size_t code_point_count(std::string_view text) { return code_points(text).size(); }

// The first count code points of a text that is valid UTF-8.
std::string first_code_points(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) belong to the code point before them.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen == count) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

// The canonical path of an existing folder, or the message naming the path as the page sent it.
Result<std::filesystem::path> existing_folder(std::string_view given) {
    const std::filesystem::path item{std::string(given)};
    // A relative path would be resolved against whatever folder the process happens to run in;
    // the page only ever sends what the folder picker chose, which is absolute.
    if (!item.is_absolute()) return fail(fmt::format("Folder not found: {}", given));
    auto canonical = canonical_path(item);
    if (!canonical) return fail(fmt::format("Folder not found: {}", given));
    // A Workfolder's path is stored as text, and a folder whose path is not UTF-8 (reached
    // through a link) could only be stored with its odd bytes replaced: a path that leads
    // nowhere, or somewhere else.
    if (!is_valid_utf8(canonical->native())) {
        return fail(fmt::format("The folder {} has a name that is not valid UTF-8 ({}); such folders are not supported.", given,
                                valid_utf8(canonical->native())));
    }
    if (!is_folder(*canonical)) return fail(fmt::format("Not a folder: {}", given));
    return *canonical;
}

// Saves the changed list while the caller still holds its lock. When the save fails, the list
// goes back to what was kept before the change, so memory never holds what the page was told
// did not happen.
Result<> save_or_undo(const AppState& state, WorkfolderFile& file, WorkfolderFile& kept) {
    auto saved = save_workfolders(state.data_folder, state.stores, file);
    if (!saved) file = std::move(kept);
    return saved;
}

Result<std::vector<std::string>> checked_exclude(const std::vector<std::string>& patterns) {
    std::vector<std::string> kept;
    for (const auto& pattern : patterns) {
        auto trimmed = trim_white_space(pattern);
        if (!trimmed.empty()) kept.emplace_back(trimmed);
    }
    if (kept.size() > max_exclude_patterns) return fail(fmt::format("The Exclude List can have at most {} patterns.", max_exclude_patterns));
    for (const auto& pattern : kept) {
        if (code_point_count(pattern) > max_pattern_code_points) return fail(fmt::format("Pattern too long: {}", pattern));
    }
    // Patterns are matched against single names, and stay usable where "\" separates paths.
    for (const auto& pattern : kept) {
        if (pattern.find_first_of("\\/") != std::string::npos) return fail(fmt::format("Patterns match names only, without \\ or /: {}", pattern));
    }
    return kept;
}

// The patch as it will be applied: links accepted, texts within their limit, patterns trimmed.
Result<DetailsPatch> checked_patch(DetailsPatch patch) {
    if (patch.links) {
        for (auto [field, link] : {std::pair{"repo", &patch.links->repo}, {"project", &patch.links->project}, {"drive", &patch.links->drive}}) {
            if (auto valid = validate_link(field, *link); !valid) return fail(valid.error());
        }
    }
    for (auto [label, text] : {std::pair{"Description", &patch.description}, {"Todo", &patch.todo}}) {
        if (*text && code_point_count(**text) > max_details_code_points) {
            return fail(fmt::format("The {} can have at most 100,000 characters.", label));
        }
    }
    if (patch.exclude) {
        auto exclude = checked_exclude(*patch.exclude);
        if (!exclude) return fail(exclude.error());
        patch.exclude = std::move(*exclude);
    }
    return patch;
}

// A member of the patch that is there and not null.
const json* present(const json& object, std::string_view key) {
    const json* member = fields::find(object, key);
    return member && !member->is_null() ? member : nullptr;
}

Result<WorkfolderLinks> read_patch_links(const json& value) {
    if (auto is_object = fields::require_object(value, "\"links\""); !is_object) return fail(is_object.error());
    WorkfolderLinks links;
    for (auto [key, target] : {std::pair{"repo", &links.repo}, {"project", &links.project}, {"drive", &links.drive}}) {
        const json* link = fields::find(value, key);
        if (!link) continue;
        auto text = fields::as_string(*link, key);
        if (!text) return fail(text.error());
        *target = std::move(*text);
    }
    return links;
}

}  // namespace

std::string path_key(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return std::string(path);
}

Result<Workfolder*> find_workfolder(std::vector<Workfolder>& workfolders, std::string_view id) {
    if (Workfolder* found = workfolder_by_id(workfolders, id)) return found;
    return fail(std::string(not_found_message));
}

Result<Workfolder> check_duplicate_path(std::vector<Workfolder>& workfolders, std::string_view id, const std::string& display) {
    const std::string key = path_key(display);
    for (const auto& other : workfolders) {
        if (other.id != id && path_key(other.path) == key) return fail(fmt::format("Another Workfolder already uses {}.", display));
    }
    auto found = find_workfolder(workfolders, id);
    if (!found) return fail(found.error());
    (*found)->path = display;
    return **found;
}

std::string name_for_folder(std::string_view display, const std::optional<std::string>& label) {
    // A label that is not valid text counts as none.
    if (label && valid_utf8(*label) == *label) {
        auto trimmed = trim_white_space(*label);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    while (display.size() > 1 && display.ends_with('/')) display.remove_suffix(1);
    if (display == "/") return "/";
    auto slash = display.rfind('/');
    auto last = slash == std::string_view::npos ? display : display.substr(slash + 1);
    return first_code_points(last, max_name_code_points);
}

Result<DetailsPatch> read_details_patch(const json& value) {
    if (!value.is_object()) return fail(fmt::format("found {}, expected an object", describe_json_value(value)));
    DetailsPatch patch;
    if (const json* links = present(value, "links")) {
        auto read = read_patch_links(*links);
        if (!read) return fail(read.error());
        patch.links = std::move(*read);
    }
    for (auto [key, target] : {std::pair{"description", &patch.description}, {"todo", &patch.todo}}) {
        if (const json* member = present(value, key)) {
            auto text = fields::as_string(*member, key);
            if (!text) return fail(text.error());
            *target = std::move(*text);
        }
    }
    if (const json* exclude = present(value, "exclude")) {
        auto list = fields::as_string_list(*exclude, "exclude");
        if (!list) return fail(list.error());
        patch.exclude = std::move(*list);
    }
    if (const json* hidden = present(value, "showHidden")) {
        auto flag = fields::as_bool(*hidden, "showHidden");
        if (!flag) return fail(flag.error());
        patch.show_hidden = *flag;
    }
    return patch;
}

ordered_json to_json(const WorkfolderAddResult& result) {
    ordered_json answer;
    if (result.added) {
        answer["kind"] = "added";
        answer["workfolder"] = to_json(*result.added);
    } else {
        answer["kind"] = "duplicate";
        answer["id"] = result.duplicate_of;
    }
    return answer;
}

std::vector<Workfolder> list_workfolders(const AppState& state) {
    return state.workfolders.with([](const WorkfolderFile& file) { return file.workfolders; });
}

Result<WorkfolderAddResult> add_workfolder(AppState& state, std::string_view path) {
    auto folder = existing_folder(path);
    if (!folder) return fail(folder.error());
    const std::string display = display_path(*folder);
    // The label comes from the system's tables, so it is read before the lock is taken.
    std::string name = name_for_folder(display, mount_label(*folder));

    return state.workfolders.with([&](WorkfolderFile& file) -> Result<WorkfolderAddResult> {
        const std::string key = path_key(display);
        for (const auto& existing : file.workfolders) {
            if (path_key(existing.path) == key) return WorkfolderAddResult{.added = std::nullopt, .duplicate_of = existing.id};
        }
        WorkfolderFile kept = file;
        Workfolder added{.id = new_uuid(), .name = std::move(name), .path = display};
        file.workfolders.push_back(added);
        if (auto saved = save_or_undo(state, file, kept); !saved) return fail(saved.error());
        return WorkfolderAddResult{.added = std::move(added), .duplicate_of = {}};
    });
}

Result<> remove_workfolder(AppState& state, std::string_view id) {
    return state.workfolders.with([&](WorkfolderFile& file) -> Result<> {
        WorkfolderFile kept = file;
        if (std::erase_if(file.workfolders, [&](const Workfolder& w) { return w.id == id; }) == 0) return fail(std::string(not_found_message));
        if (auto saved = save_or_undo(state, file, kept); !saved) return saved;
        // Only a removal that was saved ends terminals: a Workfolder that stays keeps its work.
        // The list lock is still held here, before the terminal map's, the one order allowed.
        close_workfolder_terminals(*state.registry, std::string(id));
        return {};
    });
}

Result<Workfolder> rename_workfolder(AppState& state, std::string_view id, std::string_view name) {
    const std::string trimmed(trim_white_space(name));
    if (trimmed.empty()) return fail(std::string("The name can't be empty."));
    if (code_point_count(trimmed) > max_name_code_points) return fail(fmt::format("The name can have at most {} characters.", max_name_code_points));

    return state.workfolders.with([&](WorkfolderFile& file) -> Result<Workfolder> {
        auto found = find_workfolder(file.workfolders, id);
        if (!found) return fail(found.error());
        WorkfolderFile kept = file;
        (*found)->name = trimmed;
        Workfolder changed = **found;
        if (auto saved = save_or_undo(state, file, kept); !saved) return fail(saved.error());
        return changed;
    });
}

Result<Workfolder> set_workfolder_color(AppState& state, std::string_view id, const std::optional<std::string>& color) {
    if (color && !is_palette_color(*color)) return fail(fmt::format("Unknown color: {}", *color));

    return state.workfolders.with([&](WorkfolderFile& file) -> Result<Workfolder> {
        auto found = find_workfolder(file.workfolders, id);
        if (!found) return fail(found.error());
        WorkfolderFile kept = file;
        (*found)->color = color;
        Workfolder changed = **found;
        if (auto saved = save_or_undo(state, file, kept); !saved) return fail(saved.error());
        return changed;
    });
}

Result<Workfolder> set_workfolder_path(AppState& state, std::string_view id, std::string_view path) {
    auto folder = existing_folder(path);
    if (!folder) return fail(folder.error());
    const std::string display = display_path(*folder);

    return state.workfolders.with([&](WorkfolderFile& file) -> Result<Workfolder> {
        WorkfolderFile kept = file;
        auto changed = check_duplicate_path(file.workfolders, id, display);
        if (!changed) return fail(changed.error());
        if (auto saved = save_or_undo(state, file, kept); !saved) return fail(saved.error());
        return changed;
    });
}

Result<> reorder_workfolders(AppState& state, const std::vector<std::string>& ids) {
    return state.workfolders.with([&](WorkfolderFile& file) -> Result<> {
        std::vector<std::string> current;
        for (const auto& w : file.workfolders) current.push_back(w.id);
        std::vector<std::string> wanted = ids;
        std::ranges::sort(current);
        std::ranges::sort(wanted);
        if (current != wanted) return fail(std::string("The new order does not match the Workfolder List."));

        WorkfolderFile kept = file;
        // Each id takes the first Workfolder with it that is still left, so a list that holds an
        // id twice (possible in a hand-edited file) keeps both.
        std::vector<Workfolder> reordered;
        reordered.reserve(ids.size());
        std::vector<bool> taken(file.workfolders.size(), false);
        for (const auto& id : ids) {
            for (std::size_t i = 0; i < file.workfolders.size(); ++i) {
                if (taken[i] || file.workfolders[i].id != id) continue;
                taken[i] = true;
                reordered.push_back(std::move(file.workfolders[i]));
                break;
            }
        }
        file.workfolders = std::move(reordered);
        return save_or_undo(state, file, kept);
    });
}

Result<Workfolder> update_workfolder(AppState& state, std::string_view id, const DetailsPatch& patch) {
    auto checked = checked_patch(patch);
    if (!checked) return fail(checked.error());

    auto changed = state.workfolders.with([&](WorkfolderFile& file) -> Result<Workfolder> {
        auto found = find_workfolder(file.workfolders, id);
        if (!found) return fail(found.error());
        WorkfolderFile kept = file;
        Workfolder& workfolder = **found;
        if (checked->links) workfolder.links = std::move(*checked->links);
        if (checked->description) workfolder.description = std::move(*checked->description);
        if (checked->todo) workfolder.todo = std::move(*checked->todo);
        if (checked->exclude) workfolder.exclude = std::move(*checked->exclude);
        if (checked->show_hidden) workfolder.show_hidden = *checked->show_hidden;
        Workfolder copy = workfolder;
        if (auto saved = save_or_undo(state, file, kept); !saved) return fail(saved.error());
        return copy;
    });
    if (!changed) return changed;
    // Outside the list lock: the watch map lock is never taken inside it.
    refresh_watch_filter(state, std::string(id));
    return changed;
}

}  // namespace quorvane
