#include "files/transfer_run.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/core.h>

#include "base/log.hpp"
#include "files/create_rename.hpp"
#include "files/path_guard.hpp"
#include "platform/file_copy.hpp"
#include "platform/fs.hpp"

namespace quorvane {

TransferJob::TransferJob(std::string id, std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<EventSink> events, Clock clock)
    : m_id(std::move(id)), m_cancel(std::move(cancel)), m_events(std::move(events)), m_clock(std::move(clock)), m_last_event(m_clock()) {}

void TransferJob::add_bytes(std::uint64_t bytes) {
    m_bytes += bytes;
    m_file_bytes += bytes;
    report();
}

void TransferJob::add_file(std::uint64_t counted_bytes) {
    // What was reported stays reported: a file counted larger than it copied adds the rest.
    if (counted_bytes > m_file_bytes) m_bytes += counted_bytes - m_file_bytes;
    m_file_bytes = 0;
    ++m_files;
    ++m_changes;
    report();
}

void TransferJob::drop_file() { m_file_bytes = 0; }

void TransferJob::add_moved(const TransferTotals& moved) {
    m_files += moved.files;
    m_bytes += moved.bytes;
    ++m_changes;
    report();
}

void TransferJob::add_folder() { ++m_changes; }

void TransferJob::report() {
    const auto now = m_clock();
    if (now - m_last_event < transfer_progress_interval) return;
    m_last_event = now;
    nlohmann::ordered_json payload{{"jobId", m_id}, {"files", m_files}, {"bytes", m_bytes}};
    if (auto sent = m_events->emit("fs://progress", std::move(payload)); !sent) {
        log_line(LogLevel::warn, fmt::format("progress event failed: {}", sent.error().message));
    }
}

namespace {

constexpr std::string_view canceled_message = "Canceled.";

// Where one entry goes: a name inside a folder held open, so that nothing reaches past it.
struct Destination {
    int folder = -1;
    std::string name;
    std::filesystem::path path;  // the folder's path joined with the name, for messages and the result
};

Destination inside(int folder, const std::filesystem::path& folder_path, const std::string& name) {
    return Destination{.folder = folder, .name = name, .path = folder_path / name};
}

std::unexpected<Error> path_failure(const std::filesystem::path& path, const Error& error) {
    return fail(fmt::format("{}: {}", display_path(path), error.message));
}

// The source entries a move's copy took, as they were when taken. Afterwards only these are
// removed: whatever was added to the source or changed in it while the copy ran stays.
class CopiedEntries {
public:
    void add(const EntryInfo& entry) { m_taken.insert(key(entry)); }
    bool holds(const EntryInfo& entry) const { return m_taken.contains(key(entry)); }

private:
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::int64_t>;
    // A folder's size and time change as entries come and go; what decides for a folder is
    // whether it is empty once its copied entries are gone.
    static Key key(const EntryInfo& entry) {
        if (entry.type == EntryType::folder) return {entry.device, entry.inode, 0, 0};
        return {entry.device, entry.inode, entry.size, entry.modified_ns};
    }
    std::set<Key> m_taken;
};

bool same_entry(const EntryInfo& a, const EntryInfo& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns;
}

// One folder the copy of a tree is inside at the moment, and where.
struct FolderOnPath {
    FileIdentity identity;
    std::filesystem::path path;
};

// What the copy of one tree shares from entry to entry.
struct TreeCopy {
    TransferJob& job;
    Existing existing;
    // With a move's copy: the source entries taken, the only ones removed afterwards.
    CopiedEntries* taken = nullptr;
    // The source folders being read and the folders being filled, outermost first. Meeting one
    // of them again inside the copy is meeting a folder mounted again below itself (or the
    // copy's own destination, seen through a mount inside the source): entering it would copy
    // the tree into itself until paths grew too long.
    std::vector<FolderOnPath> inside;
};

FileIdentity identity(const EntryInfo& info) { return FileIdentity{.device = info.device, .inode = info.inode}; }

Result<> copy_entry(TreeCopy& copy, const std::filesystem::path& source, EntryType kind, const Destination& to);
Result<> copy_folder_entries(TreeCopy& copy, const std::filesystem::path& source, int folder, const std::filesystem::path& folder_path);

// Copies the folder's entries into a folder at the destination. A real folder already there is
// merged into and used unchanged, also one that appeared after the plan; a link in its place is
// an entry, not a way in. A folder made here gets its source's permissions and times once it is
// filled; one merged into keeps its own.
Result<> copy_folder(TreeCopy& copy, const std::filesystem::path& source, const Destination& to) {
    auto info = entry_info(source);
    if (!info) return path_failure(source, info.error());
    const auto again = std::ranges::find(copy.inside, identity(*info), &FolderOnPath::identity);
    if (again != copy.inside.end()) {
        return fail(fmt::format("Can't copy {}: it is {} again, mounted inside itself.", display_path(source), display_path(again->path)));
    }
    if (copy.taken) copy.taken->add(*info);
    bool made_here = true;
    if (auto made = make_folder_at(to.folder, to.name)) {
        copy.job.add_folder();
    } else {
        bool merge = made.error().code == EEXIST;
        if (merge) {
            auto there = entry_info_at(to.folder, to.name);
            merge = there && there->type == EntryType::folder;
        }
        if (!merge) return path_failure(to.path, made.error());
        made_here = false;
    }
    auto folder = open_folder_at(to.folder, to.name);
    if (!folder) return path_failure(to.path, folder.error());
    auto filling = entry_info_of(folder->get());
    if (!filling) return path_failure(to.path, filling.error());
    copy.inside.push_back(FolderOnPath{identity(*info), source});
    copy.inside.push_back(FolderOnPath{identity(*filling), to.path});
    auto filled = copy_folder_entries(copy, source, folder->get(), to.path);
    copy.inside.resize(copy.inside.size() - 2);
    // Also after a failure or a cancel: what was copied stays, and is as private as its source.
    if (made_here) {
        auto kept = copy_folder_attributes(source, folder->get());
        if (filled && !kept) return path_failure(to.path, kept.error());
    }
    return filled;
}

// Copies the entries of the source folder into the open folder; the first failure ends it.
Result<> copy_folder_entries(TreeCopy& copy, const std::filesystem::path& source, int folder, const std::filesystem::path& folder_path) {
    // The listing says what each entry is, which spares a look at every file of a large tree.
    auto entries = list_folder_entries(source);
    if (!entries) return path_failure(source, entries.error());
    for (const auto& entry : *entries) {
        if (copy.job.canceled()) return fail(std::string(canceled_message));
        const EntryType kind = entry.link ? EntryType::link : entry.folder ? EntryType::folder : EntryType::file;
        if (auto done = copy_entry(copy, source / entry.name, kind, inside(folder, folder_path, entry.name)); !done) return done;
    }
    return {};
}

// Copies one entry whose kind is known: a real folder as a tree, a link as a link, anything
// else as a file. With `taken`, an entry is recorded there when it was the same before and
// after its copy.
Result<> copy_entry(TreeCopy& copy, const std::filesystem::path& source, EntryType kind, const Destination& to) {
    if (kind == EntryType::folder) return copy_folder(copy, source, to);
    // A link counts with its own size, as the plan counted it.
    std::optional<EntryInfo> before;
    if (copy.taken || kind == EntryType::link) {
        auto info = entry_info(source);
        if (!info) return path_failure(source, info.error());
        before = *info;
    }
    if (kind == EntryType::link) {
        // A link in a tree is made again with the path it holds, as the tree had it: "lib64 ->
        // lib" in a virtual environment leads to the copy's own lib. Nothing is followed, so a
        // link to a folder, to a file or to nothing copies alike.
        if (auto made = copy_link_to(source, to.folder, to.name, copy.existing); !made) return path_failure(source, made.error());
        copy.job.add_file(before->size);
    } else {
        std::uint64_t copied_bytes = 0;
        auto copied = copy_file_to(source, to.folder, to.name, copy.existing, [&](std::uint64_t bytes) {
            copied_bytes += bytes;
            copy.job.add_bytes(bytes);
            return !copy.job.canceled();
        });
        if (!copied) {
            copy.job.drop_file();
            if (copied.error().code == ECANCELED) return fail(std::string(canceled_message));
            return path_failure(source, copied.error());
        }
        copy.job.add_file(copied_bytes);
    }
    if (copy.taken) {
        if (auto after = entry_info(source); after && same_entry(*before, *after)) copy.taken->add(*after);
    }
    return {};
}

Result<> copy_item(TransferJob& job, const std::filesystem::path& source, const Destination& to, Existing existing,
                   CopiedEntries* taken = nullptr) {
    if (job.canceled()) return fail(std::string(canceled_message));
    auto info = entry_info(source);
    if (!info) return path_failure(source, info.error());
    TreeCopy copy{.job = job, .existing = existing, .taken = taken, .inside = {}};
    return copy_entry(copy, source, info->type, to);
}

// Removes, deepest first, what a move's copy took of the source and is still as it was taken; a
// folder goes once nothing else is left in it. Completes with whether the whole source is gone.
Result<bool> remove_copied(const std::filesystem::path& entry, const CopiedEntries& taken) {
    auto info = entry_info(entry);
    if (!info) {
        if (info.error().code == ENOENT) return true;
        return path_failure(entry, info.error());
    }
    if (!taken.holds(*info)) return false;
    if (info->type != EntryType::folder) {
        if (auto removed = remove_file(entry); !removed && removed.error().code != ENOENT) return path_failure(entry, removed.error());
        return true;
    }
    auto names = list_folder(entry);
    if (!names) return path_failure(entry, names.error());
    bool whole = true;
    for (const auto& name : *names) {
        auto gone = remove_copied(entry / name, taken);
        if (!gone) return gone;
        whole = whole && *gone;
    }
    if (!whole) return false;
    if (auto removed = remove_empty_folder(entry); !removed) {
        // Something arrived since the listing.
        if (removed.error().code == ENOTEMPTY || removed.error().code == EEXIST) return false;
        return path_failure(entry, removed.error());
    }
    return true;
}

// How much of a move's source went to the destination. A file that is already there, as another
// hard link of the very same file, stays where it is: the system's rename would do nothing with
// it and answer success, and the move would be reported as done while its source stayed.
enum class Moved { all, part, none };

Result<Moved> move_item(TransferJob& job, const std::filesystem::path& source, const Destination& to, Existing existing);

// Moves the folder's entries into the folder of the same name at the destination, then removes
// the emptied folder; one that still holds entries left where they are stays.
Result<Moved> merge_folder(TransferJob& job, const std::filesystem::path& source, const Destination& to) {
    auto folder = open_folder_at(to.folder, to.name);
    if (!folder) return path_failure(to.path, folder.error());
    auto names = list_folder(source);
    if (!names) return fail(names.error());
    bool moved_some = false;
    bool left_some = false;
    for (const auto& name : *names) {
        auto done = move_item(job, source / name, inside(folder->get(), to.path, name), Existing::replace);
        if (!done) return fail(done.error());
        moved_some = moved_some || *done != Moved::none;
        left_some = left_some || *done != Moved::all;
    }
    if (left_some) return moved_some ? Moved::part : Moved::none;
    if (auto removed = remove_empty_folder(source); !removed) return path_failure(source, removed.error());
    return Moved::all;
}

Result<Moved> move_item(TransferJob& job, const std::filesystem::path& source, const Destination& to, Existing existing) {
    if (job.canceled()) return fail(std::string(canceled_message));
    if (existing == Existing::replace) {
        // Both sides are looked at as the entries they are: a link is moved or replaced as a
        // link, never merged through, on either side.
        if (auto there = entry_info_at(to.folder, to.name)) {
            auto here = entry_info(source);
            if (!here) return path_failure(source, here.error());
            const bool source_folder = here->type == EntryType::folder;
            if (there->type == EntryType::folder) {
                if (!source_folder) return fail(fmt::format("A folder named {} already exists.", display_path(to.path)));
                if (!same_path(source, to.path)) return merge_folder(job, source, to);
            } else if (here->device == there->device && here->inode == there->inode) {
                return Moved::none;
            }
        }
    }
    // Counted before it moves: afterwards it is no longer where it was.
    const auto moved = count_tree(source);
    auto renamed = move_entry_to(source, to.folder, to.name, existing);
    if (renamed) {
        job.add_moved(moved);
        return Moved::all;
    }
    if (renamed.error().code != EXDEV) return path_failure(source, renamed.error());
    // Another file system: the source goes only once its copy is complete, and only what was
    // copied goes.
    CopiedEntries taken;
    if (auto copied = copy_item(job, source, to, existing, &taken); !copied) return fail(copied.error());
    auto gone = remove_copied(source, taken);
    if (!gone) return fail(gone.error());
    if (!*gone) {
        return fail(fmt::format("{} was only partly moved: what was added or changed in it during the move is still there.",
                                display_path(source)));
    }
    return Moved::all;
}

struct NameParts {
    std::string stem;
    std::string extension;  // with its dot
};

// A file's name splits at its last dot, unless that dot begins the name (".env"); a folder's
// name stays whole.
NameParts split_name(const std::string& name, bool dir) {
    const auto dot = name.rfind('.');
    if (dir || dot == std::string::npos || dot == 0) return NameParts{name, ""};
    return NameParts{name.substr(0, dot), name.substr(dot)};
}

// A name is free when nothing is there, not even a link. An entry that can't be looked at
// counts as absent: making the copy there then fails with the reason.
bool name_free(int folder, const std::string& name) { return !entry_info_at(folder, name).has_value(); }

// The first free name of a copy beside its source: "notes - Copy.txt", "notes - Copy (2).txt", ...
std::string copy_name(int folder, const std::string& name, bool dir) {
    const auto parts = split_name(name, dir);
    auto candidate = fmt::format("{} - Copy{}", parts.stem, parts.extension);
    for (std::uint64_t n = 2; !name_free(folder, candidate); ++n) candidate = fmt::format("{} - Copy ({}){}", parts.stem, n, parts.extension);
    return candidate;
}

// The first free name that keeps both: "report (2).pdf", "report (3).pdf", ...
std::string keep_both_name(int folder, const std::string& name, bool dir) {
    const auto parts = split_name(name, dir);
    std::string candidate;
    for (std::uint64_t n = 2; candidate.empty() || !name_free(folder, candidate); ++n) {
        candidate = fmt::format("{} ({}){}", parts.stem, n, parts.extension);
    }
    return candidate;
}

}  // namespace

Result<TransferResult> run_transfer(TransferJob& job, const PreparedTransfer& prepared, TransferKind kind,
                                    const std::vector<std::optional<Resolution>>& resolutions) {
    // Held open for the whole job: whatever happens to the path meanwhile, every entry lands in
    // the folder that was checked.
    auto target = open_folder(prepared.target);
    if (!target) return path_failure(prepared.target, target.error());

    TransferResult result;
    for (std::size_t i = 0; i < prepared.items.size(); ++i) {
        const auto& item = prepared.items[i];
        if (!item.path) {
            result.skipped.push_back(item.name);
            continue;
        }
        if (kind == TransferKind::move && item.workfolder_root) {
            // Moving it would take the Workfolder's folder away from under the Workfolder.
            result.errors.push_back("The Workfolder itself can't be moved here.");
            continue;
        }
        std::string name = item.name;
        Existing existing = Existing::refuse;
        if (same_folder(item.path->parent_path(), prepared.target)) {
            if (kind == TransferKind::move) continue;
            name = copy_name(target->get(), item.name, item.dir);
        } else if (auto there = entry_info_at(target->get(), item.name)) {
            const auto answer = i < resolutions.size() ? resolutions[i] : std::nullopt;
            if (!answer || *answer == Resolution::skip) {
                result.skipped.push_back(item.name);
                continue;
            }
            if (*answer == Resolution::keep_both) {
                name = keep_both_name(target->get(), item.name, item.dir);
            } else {
                // A link there counts as a file, whatever it leads to: it is replaced, never entered.
                if ((there->type == EntryType::folder) != item.dir) {
                    result.errors.push_back(fmt::format("Can't replace \"{}\": one is a folder, the other a file.", item.name));
                    continue;
                }
                // Merging into a folder that holds the source would write over the source while
                // it is still being read.
                if (is_within(prepared.target / item.name, *item.path)) {
                    result.errors.push_back(fmt::format("Can't replace \"{}\": what is being transferred is inside it.", item.name));
                    continue;
                }
                existing = Existing::replace;
            }
        }

        const auto to = inside(target->get(), prepared.target, name);
        const auto changes_before = job.changes();
        auto done = [&]() -> Result<Moved> {
            if (kind == TransferKind::move) return move_item(job, *item.path, to, existing);
            if (auto copied = copy_item(job, *item.path, to, existing); !copied) return fail(copied.error());
            return Moved::all;
        }();
        // What is already at its destination is unchanged, as a move into its own folder is: no
        // list names it.
        if (done && *done == Moved::none) continue;
        if (done) {
            if (auto relative = relative_display_path(prepared.root, to.path)) result.created.push_back(std::move(*relative));
            continue;
        }
        if (job.canceled()) {
            result.canceled = true;
            // The cancel's own message tells nothing, but a source left half done must not go
            // unmentioned.
            if (job.changes() != changes_before) {
                result.errors.push_back(fmt::format("\"{}\" was only partly {} when the transfer was canceled.", item.name,
                                                    kind == TransferKind::copy ? "copied" : "moved"));
            }
            break;
        }
        result.errors.push_back(done.error().message);
    }
    return result;
}

}  // namespace quorvane
