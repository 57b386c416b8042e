#include "files/watch_gatherer.hpp"

#include <algorithm>
#include <string_view>

#include "files/listing.hpp"

namespace quorvane {

namespace {

// The segments of a relative path; "a//b" keeps its empty segment, which no rule hides.
std::vector<std::string_view> segments_of(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = name.find('/', start);
        parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// Whether the File Panel shows the entry at all: no segment of its path may be excluded, and
// none hidden unless hidden entries are shown. A folder it does not show needs no refresh.
bool shown_in_panel(const std::vector<std::string_view>& parts, const WatchFilter& filter) {
    return std::none_of(parts.begin(), parts.end(), [&](std::string_view part) {
        return filter.exclude.matches(part) || (!filter.show_hidden && is_hidden_name(part));
    });
}

}  // namespace

nlohmann::ordered_json to_json(const FsChanged& changed) {
    return {{"workfolderId", changed.workfolder_id}, {"dirs", changed.dirs}, {"files", changed.files}, {"all", changed.all}};
}

void ChangeGatherer::add(const ChangeBatch& batch, const std::set<std::string>& watched, const WatchFilter& filter, TimePoint now) {
    if (!m_open) {
        m_open = true;
        m_started = now;
    }
    m_last = now;
    if (batch.overflow) {
        m_all = true;
        m_dirs.clear();
    }
    for (const auto& name : batch.names) {
        // Paths on Linux differ when their bytes do, so an open document is matched exactly.
        if (watched.contains(name)) m_files.insert(name);
        if (m_all) continue;
        const auto parts = segments_of(name);
        if (!shown_in_panel(parts, filter)) continue;
        const auto last_slash = name.rfind('/');
        m_dirs.insert(last_slash == std::string::npos ? std::string() : name.substr(0, last_slash));
        if (m_dirs.size() > burst_most_dirs) {
            m_all = true;
            m_dirs.clear();
        }
    }
}

std::optional<ChangeGatherer::TimePoint> ChangeGatherer::burst_end() const {
    if (!m_open) return std::nullopt;
    return std::min(m_started + burst_longest_time, m_last + burst_quiet_time);
}

std::optional<FsChanged> ChangeGatherer::finish() {
    FsChanged changed{.workfolder_id = m_workfolder_id,
                      .dirs = std::vector<std::string>(m_dirs.begin(), m_dirs.end()),
                      .files = std::vector<std::string>(m_files.begin(), m_files.end()),
                      .all = m_all};
    m_open = false;
    m_dirs.clear();
    m_files.clear();
    m_all = false;
    if (!changed.all && changed.dirs.empty() && changed.files.empty()) return std::nullopt;
    return changed;
}

}  // namespace quorvane
