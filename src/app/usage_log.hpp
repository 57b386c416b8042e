#pragma once
// usage.json: the local dates on which the program was started, in the order first seen.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/store_guard.hpp"
#include "platform/error.hpp"

namespace quorvane {

struct UsageLog {
    std::vector<std::string> days;
    bool operator==(const UsageLog&) const = default;
};

nlohmann::ordered_json to_json(const UsageLog& log);
Result<UsageLog> read_usage_log(const nlohmann::json& value);

// Adds today to the log unless it is listed already; answers whether the log changed.
bool add_day(UsageLog& log, const std::string& today);

// Reads usage.json and writes it back with today added. A file that exists but could not be read
// is protected in the guard and not rewritten, so the days it holds are kept.
void record_day_of_use(const std::filesystem::path& data_folder, const std::string& today, StoreGuard& guard);

}  // namespace quorvane
