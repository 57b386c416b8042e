#pragma once
// Random version 4 UUIDs.

#include <string>

namespace quorvane {

// 36 characters, lower case, hyphenated: "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string new_uuid();

// The same without hyphens, 32 lower-case hexadecimal digits, for temporary file names.
std::string new_uuid_hex();

}  // namespace quorvane
