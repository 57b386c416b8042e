#pragma once
// One entry of processes.json: a terminal shell's process id and creation time, which together
// name that very process even after its id is reused.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane {

struct TrackedProcess {
    std::uint32_t pid = 0;
    // 100-ns units since 1 January 1601 UTC; 0 when it could not be read at start.
    std::uint64_t created = 0;
    bool operator==(const TrackedProcess&) const = default;
};

nlohmann::ordered_json to_json(const std::vector<TrackedProcess>& processes);

// An array whose elements are {"pid", "created"} objects or [pid, created] pairs.
Result<std::vector<TrackedProcess>> read_tracked_processes(const nlohmann::json& value);

}  // namespace quorvane
