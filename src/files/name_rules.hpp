#pragma once
// Which names a user may give a new file or folder.
// New names follow the Windows rules on every platform, so that a Workfolder stays usable from
// Windows; names that already exist on disk are taken as they are.

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quorvane {

// The longest name allowed, in code points: the Windows limit for one path component.
inline constexpr std::size_t max_name_length = 255;

// Checks a name for a new or renamed item; the first rule it breaks gives the message, e.g.
// "A name can't contain ":"." or ""CON" is reserved by Windows.".
Result<> validate_name(std::string_view name);

}  // namespace quorvane
