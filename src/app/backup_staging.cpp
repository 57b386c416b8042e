#include "app/backup_staging.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include <fmt/core.h>

#include "app/backups.hpp"
#include "base/log.hpp"
#include "platform/fs.hpp"
#include "platform/uuid.hpp"

namespace quorvane {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view staging_suffix = ".staging";

Error out_of_turn() { return Error{"Unsaved Backup failed: a part is missing or out of order."}; }
Error too_large() { return Error{"Backup rejected (not an object or too large)."}; }
Error failed(const Error& error) { return failed_during(writing_backup, error); }

void remove_staging_file(const fs::path& file) {
    auto removed = remove_file(file);
    if (!removed && removed.error().code != ENOENT) {
        log_line(LogLevel::warn, fmt::format("backup staging cleanup failed: {}", removed.error().message));
    }
}

// Writes the bytes at the end of an open file and closes it, reporting a failed close.
Result<> write_and_close(Result<UniqueFd> fd, std::string_view bytes) {
    if (!fd) return fail(fd.error());
    auto written = write_all(fd->get(), bytes);
    if (written) written = close_file(*fd);
    return written;
}

}  // namespace

Result<std::optional<std::string>> BackupStaging::add(const fs::path& data_folder, const Part& part) {
    Staged finished;
    {
        std::lock_guard hold(m_lock);
        if (auto pending = m_pending.find(std::string(part.id)); pending != m_pending.end() && --pending->second == 0) {
            m_pending.erase(pending);
        }
        auto added = part.index == 0 ? begin(data_folder, part) : append(part);
        if (!added) return fail(added.error());
        if (!part.last) {
            end_if_deleted(part.id);
            return std::optional<std::string>();
        }
        auto it = m_staged.find(std::string(part.id));
        finished = std::move(it->second);
        m_staged.erase(it);
    }
    // Read outside the lock: the parts of other documents need not wait for a whole document.
    auto text = read_regular_file(finished.file, backup_max_bytes);
    remove_staging_file(finished.file);
    if (!text) return fail(failed(text.error()));
    // A file that lost or gained bytes behind our back does not hold the parts that were sent.
    if (text->size() != finished.bytes) return fail(out_of_turn());
    return std::optional<std::string>(std::move(*text));
}

Result<> BackupStaging::begin(const fs::path& data_folder, const Part& part) {
    auto backup_file = backup_path(data_folder, part.id);
    if (!backup_file) return fail(backup_file.error());
    if (auto it = m_staged.find(std::string(part.id)); it != m_staged.end()) {
        // A first part that the pool runs after the first part of a newer backup is stale.
        if (it->second.begun > part.order) return fail(out_of_turn());
        end(part.id);
    }
    if (part.text.size() > backup_max_bytes) return fail(too_large());

    const fs::path folder = backup_file->parent_path();
    if (auto created = create_folders(folder); !created) return fail(failed(created.error()));
    fs::path file = folder / fmt::format(".{}.{}{}", part.id, new_uuid_hex(), staging_suffix);
    auto written = write_and_close(create_new_file(file), part.text);
    if (!written) {
        remove_staging_file(file);
        return fail(failed(written.error()));
    }
    m_staged[std::string(part.id)] = Staged{.file = std::move(file), .begun = part.order, .next_index = 1, .bytes = part.text.size()};
    return {};
}

Result<> BackupStaging::append(const Part& part) {
    auto it = m_staged.find(std::string(part.id));
    if (it == m_staged.end()) return fail(out_of_turn());
    Staged& staged = it->second;
    // A part sent after a delete that ended this backup comes too late for it.
    if (staged.dropped != 0 && part.order > staged.dropped) {
        end(part.id);
        return fail(out_of_turn());
    }
    if (part.index != staged.next_index) {
        end(part.id);
        return fail(out_of_turn());
    }
    if (part.text.size() > backup_max_bytes - staged.bytes) {
        end(part.id);
        return fail(too_large());
    }
    auto written = write_and_close(open_for_append(staged.file), part.text);
    if (!written) {
        end(part.id);
        return fail(failed(written.error()));
    }
    ++staged.next_index;
    staged.bytes += part.text.size();
    return {};
}

void BackupStaging::end(std::string_view id) {
    auto it = m_staged.find(std::string(id));
    if (it == m_staged.end()) return;
    remove_staging_file(it->second.file);
    m_staged.erase(it);
}

void BackupStaging::end_if_deleted(std::string_view id) {
    auto it = m_staged.find(std::string(id));
    if (it != m_staged.end() && it->second.dropped != 0 && !m_pending.contains(std::string(id))) end(id);
}

void BackupStaging::expect(std::string_view id) {
    std::lock_guard hold(m_lock);
    ++m_pending[std::string(id)];
}

void BackupStaging::drop(std::string_view id, std::uint64_t order) {
    std::lock_guard hold(m_lock);
    auto it = m_staged.find(std::string(id));
    if (it == m_staged.end() || it->second.begun > order) return;
    // Parts sent before the delete may still be on their way; they go on into the staging, and
    // the last one's write yields to the delete's, which is newer.
    it->second.dropped = std::max(it->second.dropped, order);
    end_if_deleted(id);
}

std::uint64_t BackupStaging::sweep(const fs::path& data_folder) {
    // Any valid id names the folder; the id itself is not used.
    auto any_backup = backup_path(data_folder, std::string(36, '0'));
    if (!any_backup) return 0;
    const fs::path folder = any_backup->parent_path();
    // Held throughout, so that no staging begins between the listing and the removals.
    std::lock_guard hold(m_lock);
    auto names = list_folder(folder);
    if (!names) return 0;
    std::unordered_set<std::string> live;
    for (const auto& [id, staged] : m_staged) live.insert(staged.file.filename().string());
    std::uint64_t removed = 0;
    for (const auto& name : *names) {
        if (!name.starts_with('.') || !name.ends_with(staging_suffix) || live.contains(name)) continue;
        if (remove_file(folder / name)) {
            ++removed;
        } else {
            log_line(LogLevel::warn, fmt::format("backup staging cleanup failed: {}", name));
        }
    }
    return removed;
}

}  // namespace quorvane
