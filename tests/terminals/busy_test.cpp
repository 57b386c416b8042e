/*
 * Checks busy_descendants on hand-made process snapshots. Each entry gives a name, an id, a parent
 * id and, for some, one more text; for the shell's id the answer must name, in lower case, every
 * process descending from the shell. Console hosts and PowerShell's own .NET host are passed over
 * while what runs below them is still named. Cycles and self-parents must neither hang the walk
 * nor name the shell, and the cases also fix the order of the names.
 */
#include "terminals/busy.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using Names = std::vector<std::string>;

// The shell's id in every snapshot; where the shell itself is listed it mostly has parent 1,
// outside every tree checked.
constexpr std::uint32_t shell = 100;
// The cases show that only a dotnet entry whose extra text ends in exactly "pwsh.dll" counts as
// PowerShell's host.
constexpr const char* tool_pwsh_dll =
    "/home/u/.dotnet/tools/.store/powershell/7.6.9/powershell/7.6.9/tools/net10.0/any/unix/pwsh.dll";

TEST(Busy, NamesWhatTheShellRuns) {
    struct Case {
        const char* what;
        std::vector<ProcessEntry> snapshot;
        Names expected;
    };
    // The expected order in the sibling case, a, b, b1, b2, a1, pins a walk that takes the shell's
    // children in snapshot order and then goes down from the last one seen first.
    const Case cases[] = {
        {"no children", {{"pwsh.exe", shell, 1}, {"other.exe", 200, 1}}, {}},
        {"empty snapshot", {}, {}},
        {"a console host alone", {{"pwsh.exe", shell, 1}, {"conhost.exe", 101, shell}}, {}},
        {"below a console host",
         {{"pwsh.exe", shell, 1}, {"openconsole.exe", 101, shell}, {"conhost.exe", 102, 101}, {"vim.exe", 103, 102}},
         {"vim.exe"}},
        {"names are compared whole",
         {{"conhost.exe.bak", 101, shell}, {"xconhost.exe", 102, shell}, {"conhost", 103, shell}},
         {"conhost.exe.bak", "xconhost.exe", "conhost"}},
        {"two instances", {{"node.exe", 101, shell}, {"node.exe", 102, shell}}, {"node.exe", "node.exe"}},
        {"names in full lower case", {{"Make", 101, shell}, {"CONHOST.EXE", 102, shell}, {"\u00C9DIT\u0130", 103, shell}},
         {"make", "\u00E9dit" "i\u0307"}},
        {"a grandchild after its parent", {{"python.exe", 101, shell}, {"git.exe", 102, 101}}, {"python.exe", "git.exe"}},
        {"a child listed before its parent", {{"git.exe", 102, 101}, {"python.exe", 101, shell}}, {"python.exe", "git.exe"}},
        {"siblings in snapshot order, then the last one's children first",
         {{"a.exe", 101, shell}, {"b.exe", 102, shell}, {"a1.exe", 103, 101}, {"b1.exe", 104, 102}, {"b2.exe", 105, 104}},
         {"a.exe", "b.exe", "b1.exe", "b2.exe", "a1.exe"}},
        {"other shells' processes are left out",
         {{"vim.exe", 101, shell}, {"pwsh.exe", 200, 1}, {"git.exe", 201, 200}},
         {"vim.exe"}},
        {"a self-parent is never a child",
         {{"pwsh.exe", shell, shell}, {"vim.exe", 101, shell}, {"loop.exe", 102, 102}},
         {"vim.exe"}},
        // Reused ids can make the shell's stale parent id name one of its own descendants.
        {"a cycle back to the shell", {{"pwsh.exe", shell, 102}, {"a.exe", 101, shell}, {"b.exe", 102, 101}},
         {"a.exe", "b.exe"}},
        {"a cycle that never reaches the shell", {{"x.exe", 201, 202}, {"y.exe", 202, 201}}, {}},
        // PowerShell installed as a .NET tool: the shell is a launcher running the real one as its child.
        {"PowerShell's host below the launcher", {{"pwsh", shell, 1}, {"dotnet", 101, shell, tool_pwsh_dll}}, {}},
        {"below PowerShell's host",
         {{"pwsh", shell, 1}, {"dotnet", 101, shell, tool_pwsh_dll}, {"sleep", 102, 101}},
         {"sleep"}},
        {"the user's own dotnet", {{"dotnet", 101, shell, "build"}, {"vbcscompiler", 102, 101}}, {"dotnet", "vbcscompiler"}},
        {"only pwsh.dll itself is PowerShell's host",
         {{"dotnet", 101, shell, "/app/mypwsh.dll"}, {"dotnet", 102, shell, "/app/pwsh.dll.config"}, {"dotnet", 103, shell}},
         {"dotnet", "dotnet", "dotnet"}},
        {"pwsh.dll run by another program", {{"mono", 101, shell, tool_pwsh_dll}}, {"mono"}},
        {"a PowerShell the user started",
         {{"dotnet", 101, shell, tool_pwsh_dll}, {"pwsh", 102, 101}, {"dotnet", 103, 102, tool_pwsh_dll}},
         {"pwsh", "dotnet"}},
    };
    // c.what names the failing case, since all cases share one test.
    for (const auto& c : cases) {
        EXPECT_EQ(busy_descendants(c.snapshot, shell), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace quorvane
