#pragma once
// Unsaved Backups: the page's copies of modified documents, one JSON file per backup id in the
// folder "backup" of the data folder, so that unsaved changes survive a crash or a close. The back
// end never looks inside a backup.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane {

// The largest compact JSON text a backup may have: a whole document of up to 60 MiB.
inline constexpr std::uint64_t backup_max_bytes = 60ull * 1024 * 1024;

// Storing a backup, whole or in parts.
inline constexpr Operation writing_backup{"write backup", "Unsaved Backup failed"};

// One write's place among the writes of its backup id. The page may send a write before the
// previous one of the same document has finished (a timed backup, then the one made at close);
// both run on the blocking pool, where the older could otherwise finish last and win.
class BackupTicket {
public:
    const std::string& id() const { return m_id; }
    // Its place among all backup calls: later calls have larger numbers.
    std::uint64_t number() const { return m_number; }

    // Runs a write of this id while holding the id's lock, so writes of one id never overlap;
    // skips it (as a success) when a write with a later ticket is already stored.
    Result<> write_in_turn(const std::function<Result<>()>& write) const;

    // Runs a read of this id while holding the id's lock: a read that finds a damaged file moves
    // it aside by name, which must not catch a good file a write is just putting in its place.
    void read_in_turn(const std::function<void()>& read) const;

private:
    friend class BackupLocks;
    struct Line;

    BackupTicket(std::string id, std::shared_ptr<Line> line, std::uint64_t number)
        : m_id(std::move(id)), m_line(std::move(line)), m_number(number) {}

    std::string m_id;
    std::shared_ptr<Line> m_line;
    std::uint64_t m_number;
};

// The lock table of the backup writes, owned by the application state. An id's entry lives only
// while a ticket for it does, so the table holds no more than the writes in flight.
class BackupLocks {
public:
    // Takes the next place in line for a write of an id. Take it where the writes are still in the
    // order the page sent them, before the write is handed to the pool.
    BackupTicket reserve(std::string_view id);

private:
    std::mutex m_lock;
    std::unordered_map<std::string, std::weak_ptr<BackupTicket::Line>> m_lines;
    std::uint64_t m_next_number = 0;
};

// The file of a backup: "backup/{id}.json" in the data folder, the id's letter case kept. The id
// must be 36 characters, each an ASCII hexadecimal digit or "-"; otherwise "Invalid backup id.".
Result<std::filesystem::path> backup_path(const std::filesystem::path& data_folder, std::string_view id);

// Stores a backup object in place of the previous one of its id, whole or not at all. Answers
// null; refuses anything but an object of at most backup_max_bytes in compact form.
Result<nlohmann::json> backup_write(const std::filesystem::path& data_folder, const BackupTicket& ticket,
                                    const nlohmann::json& backup);

// The stored value, or null when there is none or it can't be read (an unparsable file is set
// aside first).
Result<nlohmann::json> backup_read(const std::filesystem::path& data_folder, std::string_view id);

// Deletes a backup; a missing one is success. Answers null, or the system's error text alone.
Result<nlohmann::json> backup_delete(const std::filesystem::path& data_folder, std::string_view id);

// Deletes every ".json" file of the backup folder that is not "{id}.json" of an id in keep, but
// never a set-aside copy. Answers how many were deleted; a failure to delete one is logged.
Result<nlohmann::json> backup_prune(const std::filesystem::path& data_folder, const std::vector<std::string>& keep);

}  // namespace quorvane
