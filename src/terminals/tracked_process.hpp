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
    // The terminal's id, which every process of its session inherits as its mark; empty in the
    // records of earlier versions, which did not keep it.
    std::string terminal_id;
    bool operator==(const TrackedProcess&) const = default;
};

// The environment entry that marks every process a terminal's shell starts, so that its session
// can be told from another of the same number once the shell is gone.
std::string terminal_mark(const std::string& terminal_id);

// Objects of "pid", "created" and, where known, "terminal".
nlohmann::ordered_json to_json(const std::vector<TrackedProcess>& processes);

// An array whose elements are {"pid", "created"} objects, with "terminal" where it is a string,
// or [pid, created] pairs.
Result<std::vector<TrackedProcess>> read_tracked_processes(const nlohmann::json& value);

}  // namespace quorvane
