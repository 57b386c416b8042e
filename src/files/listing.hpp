#pragma once
// One folder of a Workfolder as the user sees it: the Exclude List and the hidden rule applied,
// folders first, then the names in natural order. The File Panel, the folder watcher and the
// file-name search all list through here, so they see the same entries.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/path_guard.hpp"
#include "platform/error.hpp"

namespace quorvane {

// One row of a listing.
struct FsEntry {
    std::string name;     // the name on disk; bytes that are not UTF-8 are shown as U+FFFD
    bool dir = false;     // a folder, or a link that leads to one
    bool dimmed = false;  // hidden, and listed only because the Workfolder shows hidden entries
    bool link = false;    // a symbolic link, whatever it leads to
};

// {"name", "dir", "dimmed", "link"}, in that order.
nlohmann::ordered_json to_json(const FsEntry& entry);

// Whether a whole name matches a pattern: "?" stands for one character, "*" for any run of
// characters, none included; every other character only for itself. Both are code points.
bool wildcard_match(std::u32string_view pattern, std::u32string_view name);

// An Exclude List ready for matching: each pattern (already lower-cased, as a WorkfolderRef
// holds them) is turned into code points once, not again for every name tested.
class ExcludePatterns {
public:
    ExcludePatterns() = default;
    explicit ExcludePatterns(const std::vector<std::string>& patterns);

    // Whether a name matches one of the patterns; the name is compared in its full lower-case
    // form. Patterns apply to names, never to paths, so a pattern holding "/" matches nothing.
    bool matches(std::string_view name) const;

    // The same for a name already in its lower-case form (natural_key).
    bool matches_lowered(std::u32string_view lowered) const;

private:
    std::vector<std::u32string> m_patterns;
};

// Whether an entry counts as hidden: its name begins with "." or is node_modules (in any ASCII
// case), the folder that buries a project's own files among thousands of others.
bool is_hidden_name(std::string_view name);

// The entries of a folder that the rules let through, folders first, then in natural order;
// entries the order cannot tell apart keep the order in which the system listed them. Fails with
// the system's error when the folder cannot be read or an entry in it cannot be looked at; an
// entry removed while the folder is read is simply left out.
Result<std::vector<FsEntry>> list_dir(const std::filesystem::path& folder, const WorkfolderRef& rules);

// list_dir of the folder at a relative path inside the Workfolder, with the path guard's
// messages when the path leaves it or does not exist.
Result<std::vector<FsEntry>> list_in_workfolder(const WorkfolderRef& workfolder, std::string_view relative);

}  // namespace quorvane
