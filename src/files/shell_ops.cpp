#include "files/shell_ops.hpp"

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/unicode_text.hpp"
#include "files/link_rules_json.hpp"  // generated from link_rules.json at build time
#include "platform/env.hpp"
#include "platform/launch.hpp"
#include "platform/paths.hpp"

namespace quorvane {

namespace {

// Longer links are refused: a link is a button in the Details Panel, not a store for data.
constexpr std::size_t max_link_bytes = 2048;

constexpr std::string_view web_scheme = "https://";

struct LinkRule {
    std::string field;
    std::vector<std::string> beginnings;
};

// The allowed beginnings per field, from the data file the page reads too. That file is part of
// the program, so a malformed one fails the first link check rather than being half used.
const std::vector<LinkRule>& link_rules() {
    static const std::vector<LinkRule> rules = [] {
        const auto data = nlohmann::json::parse(link_rules_json);
        std::vector<LinkRule> parsed;
        for (const auto& [field, beginnings] : data.items()) parsed.push_back(LinkRule{field, beginnings.get<std::vector<std::string>>()});
        return parsed;
    }();
    return rules;
}

// White space, the double quotation mark and control characters: what would split a link, or
// hide part of it, wherever it is shown or handed on.
bool has_forbidden_character(std::string_view text) {
    for (char32_t c : code_points(text)) {
        if (c == U'"' || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_white_space(c)) return true;
    }
    return false;
}

std::string join_beginnings(const std::vector<std::string>& beginnings) {
    std::string joined;
    for (const auto& beginning : beginnings) {
        if (!joined.empty()) joined += " or ";
        joined += beginning;
    }
    return joined;
}

// Hands one target to the desktop's opener. The target is an absolute path or an "https://"
// address, so it begins with "/" or a letter and can never be read as an option.
Result<> launch_opener(const DesktopServices& services, const std::string& target) {
    auto opener = find_program("xdg-open", services.path_variable);
    constexpr Operation starting_opener{"start opener", "Explorer could not be started"};
    if (!opener) return fail_during(starting_opener, system_error(ENOENT));
    if (auto started = start_detached(*opener, {target}); !started) return fail_during(starting_opener, started.error());
    return {};
}

}  // namespace

DesktopServices desktop_services_from_environment() {
    return DesktopServices{.path_variable = get_env("PATH").value_or(""), .session_bus = session_bus_address()};
}

Result<> validate_link(std::string_view field, std::string_view link) {
    if (link.empty()) return {};
    const LinkRule* rule = nullptr;
    for (const auto& candidate : link_rules()) {
        if (candidate.field == field) rule = &candidate;
    }
    if (rule == nullptr) return fail("Unknown link.");
    bool begins_well = false;
    for (const auto& beginning : rule->beginnings) {
        if (link.size() > beginning.size() && link.starts_with(beginning)) begins_well = true;
    }
    if (!begins_well) return fail(fmt::format("The link must start with {}.", join_beginnings(rule->beginnings)));
    if (link.size() > max_link_bytes || has_forbidden_character(link)) return fail("The link contains spaces or invalid characters.");
    return {};
}

Result<> open_url(const DesktopServices& services, std::string_view address) {
    if (!address.starts_with(web_scheme) || has_forbidden_character(address)) return fail("Invalid link.");
    return launch_opener(services, std::string(address));
}

Result<> open_in_file_manager(const DesktopServices& services, const WorkfolderRef& workfolder, std::string_view relative) {
    auto item = resolve_in_workfolder(workfolder.path, relative);
    if (!item) return fail(item.error());
    if (is_folder(*item)) return launch_opener(services, item->native());
    // Only a file manager can select the file; without one, its folder is the next best thing.
    if (services.session_bus && show_in_file_manager(*services.session_bus, *item)) return {};
    return launch_opener(services, item->parent_path().native());
}

Result<> open_with_default_app(const DesktopServices& services, const WorkfolderRef& workfolder, std::string_view relative) {
    auto item = resolve_in_workfolder(workfolder.path, relative);
    if (!item) return fail(item.error());
    return launch_opener(services, item->native());
}

Result<std::string> workfolder_link(const AppState& state, std::string_view workfolder_id, std::string_view field) {
    auto links = state.workfolders.with([&](const WorkfolderFile& file) -> std::optional<WorkfolderLinks> {
        const Workfolder* workfolder = workfolder_by_id(file.workfolders, workfolder_id);
        if (!workfolder) return std::nullopt;
        return workfolder->links;
    });
    if (!links) return fail("Workfolder not found.");
    if (field == "repo") return std::move(links->repo);
    if (field == "project") return std::move(links->project);
    if (field == "drive") return std::move(links->drive);
    return fail("Unknown link.");
}

}  // namespace quorvane
