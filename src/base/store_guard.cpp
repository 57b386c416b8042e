/*
 * Keeps a mutex-guarded set of store paths; after protect adds one, check_writable refuses writes
 * to it for the rest of the process.
 */
#include "base/store_guard.hpp"

#include <fmt/core.h>

namespace quorvane {

void StoreGuard::protect(const std::filesystem::path& file) {
    std::lock_guard lock(m_mutex);
    m_protected.insert(file);
}

Result<> StoreGuard::check_writable(const std::filesystem::path& file) const {
    std::lock_guard lock(m_mutex);
    if (m_protected.contains(file)) {
        return fail(fmt::format("{} could not be read at start-up and is kept unchanged until the next start", file.string()));
    }
    return {};
}

}  // namespace quorvane
