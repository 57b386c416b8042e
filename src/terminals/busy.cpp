#include "terminals/busy.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode_text.hpp"

namespace quorvane {

namespace {

// The console hosts that sit between a shell and what it runs; the user never started them.
bool is_console_host(std::string_view name) { return name == "conhost.exe" || name == "openconsole.exe"; }

}  // namespace

bool is_powershell_host(std::string_view name, const ProcessEntry& process) {
    return name == "dotnet" && process.first_argument.ends_with("/pwsh.dll");
}

std::vector<std::string> busy_descendants(const std::vector<ProcessEntry>& snapshot, std::uint32_t shell_pid) {
    std::unordered_map<std::uint32_t, std::vector<const ProcessEntry*>> children;
    for (const auto& entry : snapshot) {
        // A process naming itself as its parent would otherwise be its own descendant.
        if (entry.pid != entry.parent) children[entry.parent].push_back(&entry);
    }

    // Process ids are reused and parent ids can be stale, so the parent links may form cycles:
    // one visited set for the whole walk lists each process at most once and ends the walk.
    std::vector<std::string> names;
    std::unordered_set<std::uint32_t> visited{shell_pid};
    std::vector<std::uint32_t> stack{shell_pid};
    while (!stack.empty()) {
        std::uint32_t pid = stack.back();
        stack.pop_back();
        auto found = children.find(pid);
        if (found == children.end()) continue;
        for (const ProcessEntry* child : found->second) {
            if (!visited.insert(child->pid).second) continue;
            // Names are compared and shown in lower case, whatever case the file name has.
            std::string name = lower_case_full(child->name);
            const bool host = is_console_host(name) || (pid == shell_pid && is_powershell_host(name, *child));
            if (!host) names.push_back(std::move(name));
            stack.push_back(child->pid);
        }
    }
    return names;
}

}  // namespace quorvane
