#pragma once
// The rename that never replaces, shared by the path-named and the folder-relative callers.
// Internal to src/platform/linux.

namespace quorvane::linux_calls {

// Renames the entry from (itself, a link included) to the name to, in one step, unless something
// is at that name: then nothing changes and the answer is EEXIST. Answers 0 or an errno.
int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to);

}  // namespace quorvane::linux_calls
