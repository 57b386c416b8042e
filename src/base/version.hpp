/*
 * Holds the program's version string as a compile-time constant.
 */
#pragma once

#include <string_view>

namespace quorvane {

inline constexpr std::string_view app_version = "0.2.1";

}  // namespace quorvane
