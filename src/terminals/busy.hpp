#pragma once
// Which programs a terminal's shell still runs: the question asked before terminals are closed,
// so that the user can be warned with the names of what would end.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_snapshot.hpp"

namespace quorvane {

// PowerShell installed as a .NET tool is a launcher that runs the real shell as its child,
// "dotnet <tool store>/.../pwsh.dll" (name in lower case). Only a direct child of the shell counts:
// deeper down it is a PowerShell the user started, and a dotnet running anything else is the
// user's own program.
bool is_powershell_host(std::string_view name, const ProcessEntry& process);

// The names of every process descending from the shell. The walk is depth first: when it reaches
// a process it names all of that process's children, in snapshot order, then goes on from the
// last of them. Duplicates are kept, so two instances of a program are named twice. Console
// hosts are not named, but what runs below them is; nor is PowerShell's own host when the shell
// is the launcher of PowerShell installed as a .NET tool (a direct child "dotnet .../pwsh.dll").
// Empty when the shell runs nothing.
std::vector<std::string> busy_descendants(const std::vector<ProcessEntry>& snapshot, std::uint32_t shell_pid);

}  // namespace quorvane
