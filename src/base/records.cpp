/*
 * Converts the Workfolder List and the settings between their structs and JSON, and saves the
 * list. The to_json overloads build ordered_json so keys come out in a fixed order, writing null
 * for an absent colour or pwsh path. The read_ functions check each member's type, substitute
 * defaults for absent optional keys and stop at the first fault; read_workfolder_file calls
 * read_workfolder on each entry, so one bad entry fails the whole file. save_workfolders asks the
 * guard before writing atomically.
 */
#include "base/records.hpp"

#include <algorithm>

#include "base/json_fields.hpp"
#include "base/store.hpp"

namespace quorvane {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A string member that may be left out (then the fallback) but, when present, must be a string.
Result<std::string> optional_string(const json& object, std::string_view key, std::string fallback = {}) {
    // Absent means the fallback, but a present null is a wrong type here, unlike color and
    // pwshPath, which treat null as absent.
    const json* member = fields::find(object, key);
    if (!member) return fallback;
    return fields::as_string(*member, key);
}

// A missing "links" gives three empty strings; a present one must be an object, and each of its
// three keys is optional on its own.
Result<WorkfolderLinks> read_links(const json& object) {
    const json* links = fields::find(object, "links");
    if (!links) return WorkfolderLinks{};
    if (auto is_object = fields::require_object(*links, "\"links\""); !is_object) return fail(is_object.error());
    WorkfolderLinks result;
    for (auto [key, target] : {std::pair{"repo", &result.repo}, {"project", &result.project}, {"drive", &result.drive}}) {
        auto value = optional_string(*links, key);
        if (!value) return fail(value.error());
        *target = std::move(*value);
    }
    return result;
}

// Limiting to 0..255 keeps the cast to uint8_t from truncating: 256 is refused rather than
// wrapping to 0.
Result<std::uint8_t> optional_font_size(const json& object, std::string_view key, std::uint8_t fallback) {
    const json* member = fields::find(object, key);
    if (!member) return fallback;
    auto size = fields::as_unsigned(*member, key, 255);
    if (!size) return fail(size.error());
    return static_cast<std::uint8_t>(*size);
}

}  // namespace

// Exact, case-sensitive match against the ten palette names, so "Red" is not a palette colour.
bool is_palette_color(std::string_view color) {
    return std::ranges::find(workfolder_palette, color) != workfolder_palette.end();
}

ordered_json to_json(const Workfolder& w) {
    ordered_json links = {{"repo", w.links.repo}, {"project", w.links.project}, {"drive", w.links.drive}};
    ordered_json result;
    result["id"] = w.id;
    result["name"] = w.name;
    result["path"] = w.path;
    // null rather than a missing key marks no colour, keeping the key set fixed; read_workfolder
    // reads null back as no colour.
    result["color"] = w.color ? ordered_json(*w.color) : ordered_json(nullptr);
    result["links"] = std::move(links);
    result["description"] = w.description;
    result["todo"] = w.todo;
    result["exclude"] = w.exclude.empty() ? ordered_json::array() : ordered_json(w.exclude);
    result["showHidden"] = w.show_hidden;
    return result;
}

ordered_json to_json(const std::vector<Workfolder>& workfolders) {
    ordered_json list = ordered_json::array();
    for (const auto& w : workfolders) list.push_back(to_json(w));
    return list;
}

ordered_json to_json(const WorkfolderFile& file) {
    ordered_json result;
    result["version"] = file.version;
    result["workfolders"] = to_json(file.workfolders);
    return result;
}

ordered_json to_json(const Settings& s) {
    ordered_json result;
    result["themeMode"] = s.theme_mode;
    result["pwshPath"] = s.pwsh_path ? ordered_json(*s.pwsh_path) : ordered_json(nullptr);
    result["editorFontSize"] = s.editor_font_size;
    result["terminalFontSize"] = s.terminal_font_size;
    return result;
}

// id, name and path are required strings; every other member falls back to the struct's defaults
// when absent.
Result<Workfolder> read_workfolder(const json& value) {
    if (auto is_object = fields::require_object(value, "a Workfolder"); !is_object) return fail(is_object.error());
    Workfolder w;
    for (auto [key, target] : {std::pair{"id", &w.id}, {"name", &w.name}, {"path", &w.path}}) {
        auto text = fields::required_string(value, key);
        if (!text) return fail(text.error());
        *target = std::move(*text);
    }
    // Only presence and string type are checked here: any string is stored, whether or not
    // is_palette_color accepts it.
    if (const json* color = fields::find(value, "color"); color && !color->is_null()) {
        auto text = fields::as_string(*color, "color");
        if (!text) return fail(text.error());
        w.color = std::move(*text);
    }
    auto links = read_links(value);
    auto description = optional_string(value, "description");
    auto todo = optional_string(value, "todo");
    if (!links) return fail(links.error());
    if (!description) return fail(description.error());
    if (!todo) return fail(todo.error());
    w.links = std::move(*links);
    w.description = std::move(*description);
    w.todo = std::move(*todo);
    if (const json* exclude = fields::find(value, "exclude")) {
        auto list = fields::as_string_list(*exclude, "exclude");
        if (!list) return fail(list.error());
        w.exclude = std::move(*list);
    }
    if (const json* hidden = fields::find(value, "showHidden")) {
        auto flag = fields::as_bool(*hidden, "showHidden");
        if (!flag) return fail(flag.error());
        w.show_hidden = *flag;
    }
    return w;
}

Result<WorkfolderFile> read_workfolder_file(const json& value) {
    if (auto is_object = fields::require_object(value, "the Workfolder List"); !is_object) return fail(is_object.error());
    // Any integer up to UINT32_MAX is accepted; the value is not compared with any expected
    // version here.
    auto version = fields::required_unsigned(value, "version", UINT32_MAX);
    if (!version) return fail(version.error());
    auto list = fields::require(value, "workfolders");
    if (!list) return fail(list.error());
    if (!(*list)->is_array()) return fail(std::string("\"workfolders\" is not a list"));

    WorkfolderFile file;
    file.version = static_cast<std::uint32_t>(*version);
    // Entries are read in file order and the first bad one fails the whole file, so no partial
    // list is returned.
    for (const auto& item : **list) {
        auto workfolder = read_workfolder(item);
        if (!workfolder) return fail(workfolder.error());
        file.workfolders.push_back(std::move(*workfolder));
    }
    return file;
}

Result<Settings> read_settings(const json& value) {
    if (auto is_object = fields::require_object(value, "the settings"); !is_object) return fail(is_object.error());
    // A fresh Settings supplies the defaults: theme "system", no pwsh path, both font sizes 14.
    Settings defaults;
    Settings s;
    auto theme = optional_string(value, "themeMode", defaults.theme_mode);
    if (!theme) return fail(theme.error());
    s.theme_mode = std::move(*theme);
    if (const json* path = fields::find(value, "pwshPath"); path && !path->is_null()) {
        auto text = fields::as_string(*path, "pwshPath");
        if (!text) return fail(text.error());
        s.pwsh_path = std::move(*text);
    }
    auto editor = optional_font_size(value, "editorFontSize", defaults.editor_font_size);
    auto terminal = optional_font_size(value, "terminalFontSize", defaults.terminal_font_size);
    // Both sizes are read first; an editor size fault is reported ahead of a terminal size fault.
    if (!editor) return fail(editor.error());
    if (!terminal) return fail(terminal.error());
    s.editor_font_size = *editor;
    s.terminal_font_size = *terminal;
    return s;
}

// The guard's check runs first; when it fails nothing is written, and its error gets the same
// "Could not save the Workfolder List" prefix as a failed write.
Result<> save_workfolders(const std::filesystem::path& data_folder, const StoreGuard& guard, const WorkfolderFile& file) {
    auto target = data_folder / "workfolders.json";
    auto saved = guard.check_writable(target);
    // Reached only when check_writable succeeded; reusing saved lets both failures share the
    // single error path below.
    if (saved) saved = write_store_atomic(target, to_json(file));
    if (!saved) return fail_during({"save workfolder list", "Could not save the Workfolder List"}, saved.error());
    return {};
}

}  // namespace quorvane
