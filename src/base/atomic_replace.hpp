#pragma once
// Puts new content in a file's place in one step: written to a temporary file beside it,
// flushed to the disk, then renamed over it. The store files and the text saves both write
// this way; they differ in how the temporary file is named and created, and in what a save
// carries over from the file it replaces.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

namespace quorvane {

struct AtomicReplace {
    std::filesystem::path target;
    // The name the content is written under first, in the target's folder.
    std::string temporary_name;
    // Creates the temporary file, failing rather than opening anything already there.
    std::function<Result<UniqueFd>(const std::filesystem::path&)> create;
    // Runs on the new file before the content goes in. When it fails, the temporary file is
    // removed and the answer is not_prepared, so that the caller can write another way.
    std::function<Result<>(int fd)> prepare;
    // Runs once the content is on disk, just before the rename; its failure is the write's.
    std::function<Result<>()> before_rename;
    // Over an existing file, or only if the name is still free.
    bool replace_existing = true;
    // How the warning about a failed folder sync names the folder.
    std::string folder_label;
};

enum class Replaced { done, not_prepared };

// On failure the temporary file is gone and the target untouched. A failed folder sync after the
// rename is logged, not failed: the new content is in place already.
Result<Replaced> replace_atomically(const AtomicReplace& replace, std::string_view bytes);

}  // namespace quorvane
