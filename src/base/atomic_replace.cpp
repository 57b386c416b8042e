/*
 * Writes bytes to a temporary file beside the target, flushes it, closes it and renames it over
 * the target, then flushes the folder. The AtomicReplace callbacks decide how the file is created,
 * what is done to it first and what runs just before the rename. Until the rename succeeds, any
 * failing step removes the temporary file.
 */
#include "base/atomic_replace.hpp"

#include <cerrno>

#include <fmt/core.h>

#include "base/log.hpp"
#include "platform/fs.hpp"

namespace quorvane {

namespace {

namespace fs = std::filesystem;

// A file that is already gone (ENOENT) is no failure here; any other failure to remove it is only
// logged, so the caller gets the error that started the cleanup.
void remove_temporary(const fs::path& temporary) {
    if (auto removed = remove_file(temporary); !removed && removed.error().code != ENOENT) {
        log_line(LogLevel::warn, fmt::format("temp file cleanup failed: {}", removed.error().message));
    }
}

}  // namespace

Result<Replaced> replace_atomically(const AtomicReplace& replace, std::string_view bytes) {
    const fs::path folder = replace.target.parent_path();
    const fs::path temporary = folder / replace.temporary_name;
    auto fd = replace.create(temporary);
    if (!fd) return fail(fd.error());

    if (replace.prepare) {
        if (auto prepared = replace.prepare(fd->get()); !prepared) {
            // The descriptor is released before the file is removed, so a not_prepared answer
            // leaves nothing open and nothing behind.
            fd->reset();
            remove_temporary(temporary);
            return Replaced::not_prepared;
        }
    }
    // Each later step runs only while `placed` still holds success, so it carries the first
    // failure of write, flush, close, hook or rename.
    auto placed = write_all(fd->get(), bytes);
    if (placed) placed = sync_file(fd->get());
    if (placed) placed = close_file(*fd);
    if (placed && replace.before_rename) placed = replace.before_rename();
    // Without replace_existing the rename fails when the target name is already taken, and the
    // temporary file is then removed below.
    if (placed) placed = replace.replace_existing ? rename_replace(temporary, replace.target) : rename_no_replace(temporary, replace.target);
    if (!placed) {
        fd->reset();
        remove_temporary(temporary);
        return fail(placed.error());
    }
    // The rename is only durable once the folder's entries are on disk too.
    if (auto synced = sync_folder(folder); !synced) {
        log_line(LogLevel::warn, fmt::format("folder sync failed for {}: {}", replace.folder_label, synced.error().message));
    }
    return Replaced::done;
}

}  // namespace quorvane
