/*
 * Converts the list of tracked terminal shell processes to and from JSON. Writing always produces
 * objects with "pid" and "created", plus "terminal" when an id is known. Reading takes a whole
 * array and accepts each entry either as such an object or as a bare [pid, created] pair. The
 * first bad entry fails the whole read.
 */
#include "terminals/tracked_process.hpp"

#include "base/json_fields.hpp"

namespace quorvane {

namespace {

using nlohmann::json;

Result<TrackedProcess> make_process(const json& pid, const json& created) {
    // The bound keeps the cast to 32 bits lossless.
    auto id = fields::as_unsigned(pid, "pid", UINT32_MAX);
    if (!id) return fail(id.error());
    auto time = fields::as_unsigned(created, "created", UINT64_MAX);
    if (!time) return fail(time.error());
    return TrackedProcess{static_cast<std::uint32_t>(*id), *time};
}

Result<TrackedProcess> read_entry(const json& entry) {
    if (entry.is_array()) {
        // The pair form carries no terminal id, so such entries read back with an empty one.
        if (entry.size() != 2) return fail(std::string("a process entry list does not hold exactly pid and created"));
        return make_process(entry[0], entry[1]);
    }
    if (auto is_object = fields::require_object(entry, "a process entry"); !is_object) return fail(is_object.error());
    auto pid = fields::require(entry, "pid");
    auto created = fields::require(entry, "created");
    // Both members are looked up first; when both are missing, the error about "pid" is the one
    // reported.
    if (!pid) return fail(pid.error());
    if (!created) return fail(created.error());
    auto process = make_process(**pid, **created);
    // Added later: a record without it, or with anything but a string, still names its shell.
    if (const json* terminal = fields::find(entry, "terminal"); process && terminal && terminal->is_string()) {
        process->terminal_id = terminal->get<std::string>();
    }
    return process;
}

}  // namespace

std::string terminal_mark(const std::string& terminal_id) { return "QUORVANE_TERMINAL=" + terminal_id; }

nlohmann::ordered_json to_json(const std::vector<TrackedProcess>& processes) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : processes) {
        nlohmann::ordered_json entry;
        entry["pid"] = p.pid;
        entry["created"] = p.created;
        // An empty id is left out, and reading an entry without "terminal" gives an empty id
        // again, so the list reads back equal to what was written.
        if (!p.terminal_id.empty()) entry["terminal"] = p.terminal_id;
        list.push_back(std::move(entry));
    }
    return list;
}

Result<std::vector<TrackedProcess>> read_tracked_processes(const json& value) {
    if (!value.is_array()) return fail(std::string("the process record is not a list"));
    std::vector<TrackedProcess> processes;
    for (const auto& entry : value) {
        auto process = read_entry(entry);
        // No partial list is returned: one malformed entry fails the whole read.
        if (!process) return fail(process.error());
        processes.push_back(*process);
    }
    return processes;
}

}  // namespace quorvane
