/*
 * Checked readers for single members of a parsed JSON object: each returns the member as the
 * expected C++ type, or an error that names only the key and the expected type. find and require
 * locate a member, the as_ functions check its type, and the required_ functions chain the two,
 * passing a missing-key error through unchanged.
 */
#include "base/json_fields.hpp"

#include <fmt/core.h>

namespace quorvane::fields {

namespace {

// Every type failure goes through here, so a message reads like "version" is not an integer from 0
// to 4294967295, quoting the key but never the offending value.
std::unexpected<Error> wrong_type(std::string_view key, std::string_view expected) {
    return fail(fmt::format("\"{}\" is not {}", key, expected));
}

}  // namespace

Result<std::uint64_t> as_unsigned(const json& value, std::string_view key, std::uint64_t max) {
    // The reader keeps 5 and -5 apart from 5.0 and 5e0: only the first is an unsigned integer.
    if (!value.is_number_integer()) return wrong_type(key, fmt::format("an integer from 0 to {}", max));
    // A non-negative integer can be held as signed (for instance one built from an int), so both
    // branches are needed; a negative value such as -5 fails the >= 0 test and falls through to
    // the error.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // A number above max, such as 300 with max 255, skips this return and reaches the shared
        // error below.
        if (number <= max) return number;
    } else if (value.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(value.get<std::int64_t>()) <= max) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return wrong_type(key, fmt::format("an integer from 0 to {}", max));
}

Result<std::string> as_string(const json& value, std::string_view key) {
    if (!value.is_string()) return wrong_type(key, "a string");
    return value.get<std::string>();
}

Result<bool> as_bool(const json& value, std::string_view key) {
    if (!value.is_boolean()) return wrong_type(key, "a boolean");
    return value.get<bool>();
}

Result<std::vector<std::string>> as_string_list(const json& value, std::string_view key) {
    if (!value.is_array()) return wrong_type(key, "a list of strings");
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& item : value) {
        // One non-string entry fails the whole list; no partial list is ever returned.
        if (!item.is_string()) return wrong_type(key, "a list of strings");
        list.push_back(item.get<std::string>());
    }
    return list;
}

// Gives null, not an error, when the value is no object, so callers probing optional keys need not
// check the type first; the pointer points into object and is valid only while object is
// unchanged.
const json* find(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Result<const json*> require(const json& object, std::string_view key) {
    if (const json* member = find(object, key)) return member;
    return fail(fmt::format("missing key \"{}\"", key));
}

Result<> require_object(const json& value, std::string_view what) {
    if (!value.is_object()) return fail(fmt::format("{} is not an object", what));
    return {};
}

// A missing key and a wrong type give different messages: missing key "id" versus "id" is not a
// string.
Result<std::string> required_string(const json& object, std::string_view key) {
    auto member = require(object, key);
    if (!member) return fail(member.error());
    return as_string(**member, key);
}

Result<std::uint64_t> required_unsigned(const json& object, std::string_view key, std::uint64_t max) {
    auto member = require(object, key);
    if (!member) return fail(member.error());
    return as_unsigned(**member, key, max);
}

Result<std::vector<std::string>> required_string_list(const json& object, std::string_view key) {
    auto member = require(object, key);
    if (!member) return fail(member.error());
    return as_string_list(**member, key);
}

}  // namespace quorvane::fields
