#pragma once
// Handing things of a Workfolder to the desktop: a folder to open in the file manager, a file to
// show in its folder, an item to open with its default application, a link to open in the web
// browser. Every start is an argument list handed to the opener; a path or link never becomes
// part of a command line. Also the rules for Workfolder Links, which the page applies too.

#include <optional>
#include <string>
#include <string_view>

#include "base/app_state.hpp"
#include "files/path_guard.hpp"
#include "platform/error.hpp"

namespace quorvane {

// Where the desktop's services are found. The commands read them from the process environment;
// tests name their own stand-ins, since no test may change the environment.
struct DesktopServices {
    // The PATH text in which the desktop's opener, xdg-open, is looked for.
    std::string path_variable;
    // The session bus on which the file manager is asked to show a file; none to open its folder.
    std::optional<std::string> session_bus;
};

DesktopServices desktop_services_from_environment();

// The page of the maker's web site with the program's companion tools.
inline constexpr std::string_view website_address =
    "https://www.quorvane.dev/pages/tools.php?utm_source=Quorvane&utm_medium=windows&utm_campaign=Quorvane";

// Nothing when a link may be stored in the field ("repo", "project" or "drive"), else the
// sentence that says why not. An empty link is always allowed.
Result<> validate_link(std::string_view field, std::string_view link);

// Opens a web address in the default web browser: only "https://" addresses without white
// space, double quotation marks or control characters, else "Invalid link.".
Result<> open_url(const DesktopServices& services, std::string_view address);

// A folder of the Workfolder opens in the file manager; a file is shown selected in its folder.
Result<> open_in_file_manager(const DesktopServices& services, const WorkfolderRef& workfolder, std::string_view relative);

// A file or folder of the Workfolder opens as the desktop opens it by default.
Result<> open_with_default_app(const DesktopServices& services, const WorkfolderRef& workfolder, std::string_view relative);

// A copy of the link in the field "repo", "project" or "drive" of the Workfolder with the id:
// "Workfolder not found." or "Unknown link." when there is none. Holds the Workfolder List lock
// only for the copy.
Result<std::string> workfolder_link(const AppState& state, std::string_view workfolder_id, std::string_view field);

}  // namespace quorvane
