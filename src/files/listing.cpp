#include "files/listing.hpp"

#include <algorithm>
#include <utility>

#include "base/unicode_text.hpp"
#include "files/natural_order.hpp"
#include "platform/fs.hpp"

namespace quorvane {

namespace {

std::u32string to_u32(std::string_view text) {
    const auto points = code_points(text);
    return std::u32string(points.begin(), points.end());
}

}  // namespace

nlohmann::ordered_json to_json(const FsEntry& entry) {
    return {{"name", entry.name}, {"dir", entry.dir}, {"dimmed", entry.dimmed}, {"link", entry.link}};
}

bool wildcard_match(std::u32string_view pattern, std::u32string_view name) {
    constexpr std::size_t none = std::u32string_view::npos;
    std::size_t p = 0, n = 0;
    // The last "*" seen and the name position it was last tried at: on a mismatch it takes one
    // more character and the rest of the pattern is tried again from there.
    std::size_t star = none, star_name = 0;
    while (n < name.size()) {
        // "*" is looked at before a literal match: a name on Linux may hold "*" itself, and the
        // pattern's "*" must still stand for a run there.
        if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            star_name = n;
        } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != none) {
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    return std::all_of(pattern.begin() + static_cast<std::ptrdiff_t>(p), pattern.end(), [](char32_t c) { return c == U'*'; });
}

ExcludePatterns::ExcludePatterns(const std::vector<std::string>& patterns) {
    m_patterns.reserve(patterns.size());
    for (const auto& pattern : patterns) m_patterns.push_back(to_u32(pattern));
}

bool ExcludePatterns::matches(std::string_view name) const { return !m_patterns.empty() && matches_lowered(natural_key(name)); }

bool ExcludePatterns::matches_lowered(std::u32string_view lowered) const {
    return std::any_of(m_patterns.begin(), m_patterns.end(), [&](const auto& pattern) { return wildcard_match(pattern, lowered); });
}

bool is_hidden_name(std::string_view name) { return name.starts_with('.') || equals_ignoring_ascii_case(name, "node_modules"); }

Result<std::vector<FsEntry>> list_dir(const std::filesystem::path& folder, const WorkfolderRef& rules) {
    auto read = list_folder_entries(folder);
    if (!read) return fail(read.error());

    const ExcludePatterns patterns(rules.exclude);

    // Each name is lower-cased once and the result serves both the patterns and the sort.
    struct Row {
        FsEntry entry;
        std::u32string key;
    };
    std::vector<Row> rows;
    rows.reserve(read->size());
    for (auto& found : *read) {
        std::string name = valid_utf8(found.name);
        auto key = natural_key(name);
        if (patterns.matches_lowered(key)) continue;
        const bool hidden = is_hidden_name(name);
        if (hidden && !rules.show_hidden) continue;
        rows.push_back(Row{FsEntry{.name = std::move(name), .dir = found.folder, .dimmed = hidden, .link = found.link}, std::move(key)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.entry.dir != b.entry.dir) return a.entry.dir;
        return natural_compare(a.key, b.key) < 0;
    });

    std::vector<FsEntry> entries;
    entries.reserve(rows.size());
    for (auto& row : rows) entries.push_back(std::move(row.entry));
    return entries;
}

Result<std::vector<FsEntry>> list_in_workfolder(const WorkfolderRef& workfolder, std::string_view relative) {
    auto folder = resolve_in_workfolder(workfolder.path, relative);
    if (!folder) return fail(folder.error());
    return list_dir(*folder, workfolder);
}

}  // namespace quorvane
