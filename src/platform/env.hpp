#pragma once
// The process environment and the user's identity.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvane {

// The value of an environment variable; an empty value counts as set.
std::optional<std::string> get_env(const char* name);

// The system's temporary folder ($TMPDIR, else /tmp).
std::filesystem::path temp_folder();

unsigned current_user_id();

}  // namespace quorvane
