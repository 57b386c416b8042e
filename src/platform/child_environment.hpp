#pragma once
// The environment a program we start gets: ours, with our own entries put over it. Pure, so that
// every spelling of an entry can be tested.

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Whether two entries ("NAME=value", or a bare "NAME") are of the same variable: their names,
// the text before the first "=", are equal byte for byte.
bool same_variable(std::string_view entry, std::string_view other);

// `ours` without the variables that `added` sets, then `added` in its order.
std::vector<std::string> child_environment(const std::vector<std::string_view>& ours, const std::vector<std::string>& added);

}  // namespace quorvane
