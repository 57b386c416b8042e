#include "files/create_rename.hpp"

#include <cerrno>
#include <iterator>
#include <vector>

#include <fmt/core.h>

#include "base/unicode_text.hpp"
#include "files/name_rules.hpp"
#include "files/path_guard.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/uuid.hpp"

namespace quorvane {

namespace {

std::unexpected<Error> already_exists(std::string_view name) { return fail(fmt::format("\"{}\" already exists.", name)); }

std::string join_segments(const std::vector<std::string>& segments, std::size_t count) {
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) joined += '/';
        joined += segments[i];
    }
    return joined;
}

// Gives an entry a new spelling of its name on a file system that ignores case. The system's
// rename does nothing when both names lead to one file, so the entry goes through a temporary
// name; if the new spelling is taken after all (two hard links on a file system that minds
// case), it goes back.
Result<> change_letter_case(const std::filesystem::path& entry, const std::filesystem::path& renamed) {
    const auto temporary = entry.parent_path() / (".quorvane-" + new_uuid_hex() + ".tmp");
    if (auto moved = rename_no_replace(entry, temporary); !moved) return moved;
    auto placed = rename_no_replace(temporary, renamed);
    if (!placed) {
        if (auto back = rename_no_replace(temporary, entry); !back) {
            return fail(fmt::format("{} (the item is now named {})", placed.error().message, display_path(temporary)));
        }
    }
    return placed;
}

}  // namespace

std::optional<std::string> relative_display_path(std::string_view root, const std::filesystem::path& item) {
    const std::filesystem::path given{std::string(root)};
    // As in the path guard: a relative root would be read against whatever folder the process
    // runs in.
    if (!given.is_absolute()) return std::nullopt;
    auto folder = canonical_path(given);
    if (!folder || !is_within(*folder, item)) return std::nullopt;
    auto part = item.begin();
    for (auto count = std::distance(folder->begin(), folder->end()); count > 0; --count) ++part;
    std::string relative;
    for (; part != item.end(); ++part) {
        if (part->empty()) continue;  // the empty last component of a path that ends in "/"
        if (!relative.empty()) relative += '/';
        relative += display_path(*part);
    }
    return relative;
}

Result<std::string> create_item(std::string_view root, std::string_view parent, std::string_view name, NewItem kind) {
    auto target = resolve_child(root, parent, name);
    if (!target) return fail(target.error());
    // Whatever the reason the metadata can't be read, the creation below is the real test: it
    // never replaces nor follows what is there.
    if (entry_kind(*target)) return already_exists(name);
    auto made = kind == NewItem::folder ? create_user_folder(*target) : create_user_file(*target);
    if (!made) return fail(made.error());
    auto relative = relative_display_path(root, *target);
    if (!relative) return fail("Created, but the path could not be read back.");
    return *relative;
}

Result<std::string> rename_item(std::string_view root, std::string_view relative, std::string_view name) {
    // The item, links followed, must exist inside the Workfolder.
    if (auto item = resolve_in_workfolder(root, relative); !item) return fail(item.error());
    auto segments = relative_segments(relative);
    if (!segments) return fail(segments.error());
    // Only the Workfolder's folder itself has no last segment; a link that leads to it is an entry
    // like any other, and renaming it renames the link.
    if (segments->empty()) return fail("The Workfolder itself can't be renamed here.");
    if (auto valid = validate_name(name); !valid) return fail(valid.error());

    // The entry itself is renamed, not what a link leads to, so it is found in its resolved
    // folder by its own name.
    auto folder = resolve_in_workfolder(root, join_segments(*segments, segments->size() - 1));
    if (!folder) return fail(folder.error());
    const auto entry = *folder / segments->back();
    const auto renamed = *folder / std::string(name);

    if (!same_path(entry, renamed)) {
        auto here = identity_of(entry);
        if (!here) return fail(here.error());
        if (auto there = identity_of(renamed)) {
            // Another entry at the new name is never replaced. Only a change of letter case may
            // find the item itself there, on a file system that ignores case; two hard links of
            // one file are two entries like any others.
            if (*there != *here || lower_case_full(display_path(entry.filename())) != lower_case_full(name)) return already_exists(name);
            if (auto respelled = change_letter_case(entry, renamed); !respelled) {
                if (respelled.error().code == EEXIST) return already_exists(name);
                return fail(respelled.error());
            }
        } else if (auto moved = rename_no_replace(entry, renamed); !moved) {
            // Something took the name since it was looked at.
            if (moved.error().code == EEXIST) return already_exists(name);
            return fail(moved.error());
        }
    }
    auto reply = relative_display_path(root, renamed);
    if (!reply) return fail("Renamed, but the path could not be read back.");
    return *reply;
}

}  // namespace quorvane
