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

// The refusal of a configured pwsh that this user may not run: a copy made without its execute
// permission would fail every terminal with "Permission denied".
inline constexpr std::string_view pwsh_not_executable_message = "This pwsh file can't be run: it lacks the execute permission.";

// Whether a path names a regular file this user may run, links followed.
using IsRunnable = std::function<bool(const std::filesystem::path&)>;

// The real file system's answer to that question: a folder, or a file without the execute
// permission, does not count.
bool is_runnable_file(const std::filesystem::path& candidate);

// The lookup itself, from explicit inputs. A configured path, once trimmed of Unicode white space,
// is used alone: it must be absolute and name a file this user may run, or the answer is none;
// only one that is empty after trimming counts as not configured. Otherwise the absolute entries
// of the PATH text (split on ":") are searched for "pwsh" in order, then the default
// installation, then the .NET tool in the home folder; a "pwsh" there that may not be run is
// passed over, as a shell's own lookup does. Relative and empty entries of PATH, and a relative
// home, are passed over: they would run whatever "pwsh" the current folder holds.
std::optional<std::filesystem::path> find_pwsh(const std::optional<std::string>& configured,
                                               const std::optional<std::string>& path_variable,
                                               const std::optional<std::string>& home_variable,
                                               const IsRunnable& is_runnable = is_runnable_file);

// The lookup for this process: its PATH and HOME and the real file system. Never fails.
std::optional<std::filesystem::path> detect_pwsh(const std::optional<std::string>& configured);

// Whether the last component of a path is "pwsh" or "pwsh.exe", ASCII letters in any case: what a
// configured pwshPath must name.
bool is_pwsh_file_name(std::string_view path);

// Why a configured pwshPath (already trimmed, not empty) is refused, or none when the lookup will
// use it: it must be absolute, named pwsh, an existing file and one this user may run.
std::optional<std::string_view> configured_pwsh_refusal(std::string_view trimmed);

}  // namespace quorvane
