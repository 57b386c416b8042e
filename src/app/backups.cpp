#include "app/backups.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <streambuf>
#include <unordered_set>

#include <fmt/core.h>

#include "base/json_strict.hpp"
#include "base/log.hpp"
#include "base/store.hpp"
#include "base/unicode_text.hpp"
#include "platform/fs.hpp"

namespace quorvane {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t backup_id_length = 36;
constexpr std::string_view backup_folder_name = "backup";
constexpr std::string_view json_suffix = ".json";

bool is_backup_id_char(char c) {
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Counts the bytes of a serialisation without keeping them: the size test must not hold a second
// copy of a 60 MiB document while the write builds its own.
class CountingBuffer : public std::streambuf {
public:
    std::uint64_t count() const { return m_count; }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++m_count;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        m_count += static_cast<std::uint64_t>(n);
        return n;
    }

private:
    std::uint64_t m_count = 0;
};

// The length of a value's compact JSON text, or none when it holds text that is not valid UTF-8
// (the write then fails with the store's own message).
std::optional<std::uint64_t> compact_size(const json& value) {
    CountingBuffer counter;
    std::ostream out(&counter);
    try {
        // Without a stream width the library writes the compact form.
        out << value;
    } catch (const json::type_error&) {
        return std::nullopt;
    }
    return counter.count();
}

}  // namespace

struct BackupTicket::Line {
    std::mutex lock;
    // The ticket of the newest write stored, guarded by lock. Numbers start at 1.
    std::uint64_t newest_stored = 0;
};

Result<> BackupTicket::write_in_turn(const std::function<Result<>()>& write) const {
    std::lock_guard hold(m_line->lock);
    if (m_line->newest_stored > m_number) return {};
    auto written = write();
    if (written) m_line->newest_stored = m_number;
    return written;
}

void BackupTicket::read_in_turn(const std::function<void()>& read) const {
    std::lock_guard hold(m_line->lock);
    read();
}

BackupTicket BackupLocks::reserve(std::string_view id) {
    std::lock_guard hold(m_lock);
    // Lines whose tickets are all gone have no write left to order.
    std::erase_if(m_lines, [](const auto& entry) { return entry.second.expired(); });
    auto& slot = m_lines[std::string(id)];
    auto line = slot.lock();
    if (!line) {
        line = std::make_shared<BackupTicket::Line>();
        slot = line;
    }
    return BackupTicket(std::string(id), std::move(line), ++m_next_number);
}

Result<fs::path> backup_path(const fs::path& data_folder, std::string_view id) {
    if (id.size() != backup_id_length || !std::ranges::all_of(id, is_backup_id_char)) {
        return fail(std::string("Invalid backup id."));
    }
    return data_folder / backup_folder_name / fmt::format("{}{}", id, json_suffix);
}

Result<json> backup_write(const fs::path& data_folder, const BackupTicket& ticket, const json& backup) {
    auto file = backup_path(data_folder, ticket.id());
    if (!file) return fail(file.error());
    if (!backup.is_object() || nests_too_deep(backup)) return fail(std::string("Backup rejected (not an object or too large)."));
    auto size = compact_size(backup);
    if (size && *size > backup_max_bytes) return fail(std::string("Backup rejected (not an object or too large)."));

    auto written = ticket.write_in_turn([&] { return write_store_atomic(*file, backup); });
    if (!written) return fail_during(writing_backup, written.error());
    return json(nullptr);
}

Result<json> backup_read(const fs::path& data_folder, std::string_view id) {
    auto file = backup_path(data_folder, id);
    if (!file) return fail(file.error());
    if (!entry_kind(*file)) return json(nullptr);
    // A set-aside copy is not worth a notice: the page simply gets no backup back.
    return read_store_value(*file).value;
}

Result<json> backup_delete(const fs::path& data_folder, std::string_view id) {
    auto file = backup_path(data_folder, id);
    if (!file) return fail(file.error());
    auto removed = remove_file(*file);
    if (!removed && removed.error().code != ENOENT) return fail(removed.error().message);
    return json(nullptr);
}

Result<json> backup_prune(const fs::path& data_folder, const std::vector<std::string>& keep) {
    std::unordered_set<std::string> kept;
    for (const auto& id : keep) kept.insert(fmt::format("{}{}", id, json_suffix));

    fs::path folder = data_folder / backup_folder_name;
    auto names = list_folder(folder);
    // Before the first backup there is no folder, and so nothing to prune.
    if (!names) return json(0);

    std::uint64_t deleted = 0;
    for (const auto& name : *names) {
        std::string text = valid_utf8(name);
        if (!text.ends_with(json_suffix) || kept.contains(text)) continue;
        // A backup set aside as unreadable is the only copy of what the user typed.
        if (text.find(set_aside_marker) != std::string::npos) continue;
        // The entry on disk is named by its bytes, not by its text form.
        auto removed = remove_file(folder / name);
        if (removed) {
            ++deleted;
        } else {
            log_line(LogLevel::warn, fmt::format("backup prune failed: {}", removed.error().message));
        }
    }
    return json(deleted);
}

}  // namespace quorvane
