/*
 * Builds a child's environment by dropping each of our entries whose variable an added entry sets,
 * then appending the added entries in order, so the added values win.
 */
#include "platform/child_environment.hpp"

#include <algorithm>

namespace quorvane {

namespace {

// A bare "NAME" has no "=", so find gives npos and substr keeps the whole entry as the name.
std::string_view variable_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

bool same_variable(std::string_view entry, std::string_view other) { return variable_name(entry) == variable_name(other); }

std::vector<std::string> child_environment(const std::vector<std::string_view>& ours, const std::vector<std::string>& added) {
    std::vector<std::string> env;
    env.reserve(ours.size() + added.size());
    for (const auto entry : ours) {
        if (std::ranges::any_of(added, [&](const std::string& a) { return same_variable(entry, a); })) continue;
        env.emplace_back(entry);
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

}  // namespace quorvane
