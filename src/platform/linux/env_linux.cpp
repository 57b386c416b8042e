/*
 * Reads environment variables and the user id, and picks the temporary folder from TMPDIR.
 */
#include "platform/env.hpp"

#include <cstdlib>
#include <unistd.h>

namespace quorvane {

std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path temp_folder() {
    auto tmpdir = get_env("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    if (tmpdir && !tmpdir->empty()) return *tmpdir;
    return "/tmp";
}

unsigned current_user_id() { return ::getuid(); }

}  // namespace quorvane
