/*
 * Reads, extends and writes the usage log kept in usage.json. record_day_of_use reads the file
 * with an empty log as the default and adds the given date through add_day. It writes the file
 * back only when the date was new. A failed write is only logged and never reported to the caller.
 */
#include "app/usage_log.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/json_fields.hpp"
#include "base/log.hpp"
#include "base/store.hpp"

namespace quorvane {

nlohmann::ordered_json to_json(const UsageLog& log) {
    nlohmann::ordered_json result;
    // An empty list is still written as an explicit array, so the file always holds a "days"
    // array.
    result["days"] = log.days.empty() ? nlohmann::ordered_json::array() : nlohmann::ordered_json(log.days);
    return result;
}

Result<UsageLog> read_usage_log(const nlohmann::json& value) {
    if (auto is_object = fields::require_object(value, "the usage log"); !is_object) return fail(is_object.error());
    auto days = fields::required_string_list(value, "days");
    if (!days) return fail(days.error());
    return UsageLog{std::move(*days)};
}

bool add_day(UsageLog& log, const std::string& today) {
    // The comparison is of exact strings, so the same day in another format would be added as a
    // new entry.
    if (std::ranges::find(log.days, today) != log.days.end()) return false;
    log.days.push_back(today);
    return true;
}

void record_day_of_use(const std::filesystem::path& data_folder, const std::string& today, StoreGuard& guard) {
    auto file = data_folder / "usage.json";
    auto read = read_store<UsageLog>(file, UsageLog{}, read_usage_log);
    if (store_kept_unread(read.outcome)) guard.protect(file);

    // A date already listed means nothing to write: starting twice on one day leaves the file
    // untouched.
    if (!add_day(read.value, today)) return;
    auto written = guard.check_writable(file);
    if (written) written = write_store_atomic(file, to_json(read.value));
    if (!written) log_line(LogLevel::warn, fmt::format("usage log write failed: {}", written.error().message));
}

}  // namespace quorvane
