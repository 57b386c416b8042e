#pragma once
// Finding PowerShell 7 for the terminals: the configured pwshPath alone when there is one, else
// the first pwsh on PATH, else the default installation, else the user's .NET tool. Nothing is
// cached, so a PowerShell installed while the program runs is found by the next call.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Where the PowerShell 7 packages install it when it is not on PATH.
inline constexpr std::string_view default_pwsh_path = "/opt/microsoft/powershell/7/pwsh";

// Where `dotnet tool install --global PowerShell` puts it, inside the user's home folder.
inline constexpr std::string_view dotnet_tool_pwsh_path = ".dotnet/tools/pwsh";

// The refusal of a configured path that names no pwsh: on Linux its file is "pwsh", without the
// ".exe" the Windows wording names.
inline constexpr std::string_view not_pwsh_message = "This is not a pwsh file.";

// Whether a path names an existing regular file, links followed.
using IsFile = std::function<bool(const std::filesystem::path&)>;

// The real file system's answer to that question; a folder does not count.
bool is_existing_file(const std::filesystem::path& candidate);

// The lookup itself, from explicit inputs. A configured path, once trimmed of Unicode white space,
// is used alone: it must be absolute and name a file, or the answer is none; only one that is
// empty after trimming counts as not configured. Otherwise the absolute entries of the PATH text
// (split on ":") are searched for "pwsh" in order, then the default installation, then the .NET
// tool in the home folder. Relative and empty entries of PATH, and a relative home, are passed
// over: they would run whatever "pwsh" the current folder holds.
std::optional<std::filesystem::path> find_pwsh(const std::optional<std::string>& configured,
                                               const std::optional<std::string>& path_variable,
                                               const std::optional<std::string>& home_variable,
                                               const IsFile& is_file = is_existing_file);

// The lookup for this process: its PATH and HOME and the real file system. Never fails.
std::optional<std::filesystem::path> detect_pwsh(const std::optional<std::string>& configured);

// Whether the last component of a path is "pwsh" or "pwsh.exe", ASCII letters in any case: what a
// configured pwshPath must name.
bool is_pwsh_file_name(std::string_view path);

}  // namespace quorvane
