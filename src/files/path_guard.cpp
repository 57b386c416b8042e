#include "files/path_guard.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "base/app_state.hpp"
#include "base/unicode_text.hpp"
#include "files/name_rules.hpp"
#include "platform/paths.hpp"

namespace quorvane {

namespace {

constexpr std::string_view outside_message = "The path is outside the Workfolder.";

// The Workfolder's folder as the OS resolves it. A stored folder is always absolute; a relative
// one would be resolved against whatever folder the process happens to run in, so it is refused.
Result<std::filesystem::path> canonical_root(std::string_view root) {
    const std::filesystem::path given{std::string(root)};
    if (given.is_absolute()) {
        if (auto canonical = canonical_path(given)) return *canonical;
    }
    return fail(fmt::format("Folder not found: {}", root));
}

// The existing item at relative below the already canonical root, with every link followed and
// the result checked to stay below the root.
Result<std::filesystem::path> resolve_below(const std::filesystem::path& root, std::string_view relative) {
    auto segments = relative_segments(relative);
    if (!segments) return fail(segments.error());
    std::filesystem::path joined = root;
    for (const auto& segment : *segments) joined /= segment;
    auto canonical = canonical_path(joined);
    if (!canonical) return fail(fmt::format("Not found: {}", relative));
    // A link inside the Workfolder may lead anywhere.
    if (!is_within(root, *canonical)) return fail(std::string(outside_message));
    return *canonical;
}

}  // namespace

const Workfolder* workfolder_by_id(const std::vector<Workfolder>& workfolders, std::string_view id) {
    for (const auto& workfolder : workfolders) {
        if (workfolder.id == id) return &workfolder;
    }
    return nullptr;
}

Workfolder* workfolder_by_id(std::vector<Workfolder>& workfolders, std::string_view id) {
    return const_cast<Workfolder*>(workfolder_by_id(std::as_const(workfolders), id));
}

Result<WorkfolderRef> resolve_workfolder(const AppState& state, std::string_view id) {
    // Only the copy happens under the lock; the patterns are normalised after it is released.
    auto found = state.workfolders.with([&](const WorkfolderFile& file) -> std::optional<Workfolder> {
        const Workfolder* workfolder = workfolder_by_id(file.workfolders, id);
        if (!workfolder) return std::nullopt;
        return Workfolder{.path = workfolder->path, .exclude = workfolder->exclude, .show_hidden = workfolder->show_hidden};
    });
    if (!found) return fail("Workfolder not found.");
    WorkfolderRef ref{.path = std::move(found->path), .exclude = {}, .show_hidden = found->show_hidden};
    for (const auto& pattern : found->exclude) {
        auto normalised = lower_case_full(trim_white_space(pattern));
        if (!normalised.empty()) ref.exclude.push_back(std::move(normalised));
    }
    return ref;
}

Result<std::vector<std::string>> relative_segments(std::string_view relative) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const auto end = std::min(relative.find('/', start), relative.size());
        const auto segment = relative.substr(start, end - start);
        // Even where ".." would stay inside, it is refused: a path from the page has no reason
        // to climb, and one that does is probing.
        if (segment == "..") return fail(std::string(outside_message));
        if (!segment.empty() && segment != ".") segments.emplace_back(segment);
        start = end + 1;
    }
    return segments;
}

bool is_within(const std::filesystem::path& folder, const std::filesystem::path& item) {
    auto part = item.begin();
    for (const auto& folder_part : folder) {
        if (part == item.end() || part->native() != folder_part.native()) return false;
        ++part;
    }
    return true;
}

Result<std::filesystem::path> resolve_in_workfolder(std::string_view root, std::string_view relative) {
    auto canonical = canonical_root(root);
    if (!canonical) return fail(canonical.error());
    return resolve_below(*canonical, relative);
}

Result<std::filesystem::path> resolve_file_target(std::string_view root, std::string_view relative) {
    // Why the existing item could not be resolved does not matter: a new file is the other
    // chance, and its message is the one the user needs.
    if (auto existing = resolve_in_workfolder(root, relative)) return existing;
    const auto slash = relative.rfind('/');
    if (slash == std::string_view::npos) return resolve_child(root, "", relative);
    return resolve_child(root, relative.substr(0, slash), relative.substr(slash + 1));
}

Result<std::filesystem::path> resolve_child(std::string_view root, std::string_view parent, std::string_view name) {
    if (auto valid = validate_name(name); !valid) return fail(valid.error());
    auto canonical = canonical_root(root);
    if (!canonical) return fail(canonical.error());
    auto folder = resolve_below(*canonical, parent);
    if (!folder) return fail(folder.error());
    if (!is_folder(*folder)) return fail("The target is not a folder.");
    auto child = *folder / std::string(name);
    // A link already standing at the name would carry a write to wherever it leads, and a
    // dangling one to a place nobody has checked: only a link that resolves inside is let through.
    if (is_link(child)) {
        auto target = canonical_path(child);
        if (!target || !is_within(*canonical, *target)) return fail(std::string(outside_message));
    }
    return child;
}

std::string display_path(const std::filesystem::path& path) { return valid_utf8(path.native()); }

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() == b.native(); }

}  // namespace quorvane
