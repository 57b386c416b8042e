#pragma once
// Reading the members of a stored record. The messages name our own keys and the expected type,
// never a value from the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane::fields {

using nlohmann::json;

// An unsigned integer written without sign, decimal point or exponent, and at most max.
Result<std::uint64_t> as_unsigned(const json& value, std::string_view key, std::uint64_t max);

Result<std::string> as_string(const json& value, std::string_view key);
Result<bool> as_bool(const json& value, std::string_view key);
Result<std::vector<std::string>> as_string_list(const json& value, std::string_view key);

// The member, or none when the object lacks it.
const json* find(const json& object, std::string_view key);

// The member, or a "missing key" error.
Result<const json*> require(const json& object, std::string_view key);

Result<> require_object(const json& value, std::string_view what);

// A member that must be present, read as the named type.
Result<std::string> required_string(const json& object, std::string_view key);
Result<std::uint64_t> required_unsigned(const json& object, std::string_view key, std::uint64_t max);
Result<std::vector<std::string>> required_string_list(const json& object, std::string_view key);

}  // namespace quorvane::fields
