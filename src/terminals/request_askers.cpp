#include "terminals/request_askers.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"
#include "platform/process.hpp"
#include "platform/process_snapshot.hpp"
#include "terminals/busy.hpp"

namespace quorvane {

void RequestAskers::record(std::uint64_t first_request_end, std::uint64_t end, std::vector<TrackedProcess> askers) {
    if (m_pieces.size() == kept_pieces) m_pieces.pop_front();
    m_pieces.push_back({first_request_end, end, std::move(askers)});
}

void RequestAskers::extend(std::uint64_t end) {
    if (!m_pieces.empty()) m_pieces.back().end = std::max(m_pieces.back().end, end);
}

std::optional<std::vector<TrackedProcess>> RequestAskers::askers_of(std::uint64_t answer_to) const {
    // The view's piece of output may end before the reader's did (it waits for the rest of a
    // character), never before the request it answers.
    auto found = std::find_if(m_pieces.rbegin(), m_pieces.rend(),
                              [&](const Piece& piece) { return piece.first_request_end <= answer_to && answer_to <= piece.end; });
    if (found == m_pieces.rend()) return std::nullopt;
    return found->askers;
}

std::vector<TrackedProcess> programs_of_shell(std::uint32_t shell_pid) {
    std::vector<ProcessEntry> children;
    for (auto& child : child_processes(shell_pid)) {
        if (!is_powershell_host(lower_case_full(child.name), child)) {
            children.push_back(std::move(child));
            continue;
        }
        for (auto& program : child_processes(child.pid)) children.push_back(std::move(program));
    }
    std::vector<TrackedProcess> programs;
    for (const auto& child : children) {
        // One that is gone before its time could be read can't be running when the answer comes.
        if (auto created = process_creation_time(child.pid)) programs.push_back({child.pid, *created});
    }
    return programs;
}

bool every_asker_ended(const std::vector<TrackedProcess>& askers) {
    if (askers.empty()) return false;
    return std::none_of(askers.begin(), askers.end(), [](const TrackedProcess& p) { return process_running(p.pid, p.created); });
}

}  // namespace quorvane
