#pragma once
// Stores that must not be written during this run. When a store file exists but could not be
// read (or could not be moved aside), the program runs on defaults; writing those defaults
// over the file would destroy what the user had. Such a file is left alone until the next start.

#include <filesystem>
#include <set>
#include <mutex>
#include <string>

#include "platform/error.hpp"

namespace quorvane {

class StoreGuard {
public:
    void protect(const std::filesystem::path& file);

    // Fails, with a sentence the caller puts into its own message, for a protected store.
    Result<> check_writable(const std::filesystem::path& file) const;

private:
    mutable std::mutex m_mutex;
    std::set<std::filesystem::path> m_protected;
};

}  // namespace quorvane
