/*
 * Reads typed values from a command's JSON arguments and turns any mismatch into one sentence
 * naming the key, the command and the reason. Each CommandArgs reader first looks the key up
 * through required(), then checks the type. The reason is built by found_expected from
 * describe_json_value. The free member readers give bare reasons, which refused() wraps once a
 * record reader has failed. The optional readers treat a missing or null key as none, and
 * take_value moves a value out of the arguments.
 */
#include "base/command_args.hpp"

#include <fmt/core.h>

namespace quorvane {

// Scalars are named with their value (70000 gives "integer 70000"), while strings, lists and
// objects are named only by kind, so their contents never reach the message.
std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean {}", value.get<bool>());
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer {}", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer: return fmt::format("integer {}", value.get<std::int64_t>());
        case nlohmann::json::value_t::number_float: return fmt::format("floating-point number {}", value.get<double>());
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "a list";
        case nlohmann::json::value_t::object: return "an object";
        default: return "an unreadable value";
    }
}

std::string found_expected(const nlohmann::json& found, std::string_view expected) {
    return fmt::format("found {}, expected {}", describe_json_value(found), expected);
}

// On a value that is not an object, nlohmann's find answers end(), so such a value reads as the
// key missing.
Result<const nlohmann::json*> required_member(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return fail(fmt::format("the key \"{}\" is missing", key));
    return &*it;
}

Result<std::string> required_string_member(const nlohmann::json& object, std::string_view key) {
    auto value = required_member(object, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) return fail(fmt::format("\"{}\": {}", key, found_expected(**value, "a string")));
    return (*value)->get<std::string>();
}

Error argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    return Error{fmt::format("Argument \"{}\" of command {} could not be read: {}.", key, command, reason)};
}

Error CommandArgs::refused(std::string_view key, std::string_view reason) const { return argument_error(m_command, key, reason); }

// Arguments that are not an object, such as null or a list, report every key as missing.
Result<const nlohmann::json*> CommandArgs::required(std::string_view key) const {
    if (m_args.is_object()) {
        if (auto it = m_args.find(key); it != m_args.end()) return &*it;
    }
    return fail(refused(key, "the key is missing"));
}

Result<std::string> CommandArgs::string(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) return fail(refused(key, found_expected(**value, "a string")));
    return (*value)->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
    // Only absence or null gives none; any other value goes through string(), so {"name": 5} still
    // fails with "found integer 5, expected a string".
    if (!m_args.is_object() || !m_args.contains(key) || m_args.at(key).is_null()) return std::optional<std::string>{};
    auto text = string(key);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    if (!(*value)->is_boolean()) return fail(refused(key, found_expected(**value, "a boolean")));
    return (*value)->get<bool>();
}

// nlohmann stores a non-negative integer as unsigned and a negative one as integer. So for u16,
// 70000 fails with "found integer 70000, expected an integer from 0 to 65535", -3 fails on its
// sign, and 5.0 fails as a float.
Result<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key, std::uint64_t max, std::string_view type) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    const auto& v = **value;
    // Only integers written without sign, point or exponent read; 5.0 and 5e0 are floats here.
    bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= max
                                       : v.is_number_integer() && v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max;
    if (!fits) return fail(refused(key, found_expected(v, type)));
    // The check above makes one of the two branches hold, so the cast never sees a negative value.
    return v.is_number_unsigned() ? v.get<std::uint64_t>() : static_cast<std::uint64_t>(v.get<std::int64_t>());
}

Result<std::uint16_t> CommandArgs::u16(std::string_view key) const {
    auto value = unsigned_integer(key, UINT16_MAX, "an integer from 0 to 65535");
    if (!value) return fail(value.error());
    return static_cast<std::uint16_t>(*value);
}

Result<std::uint64_t> CommandArgs::u64(std::string_view key) const {
    // With UINT64_MAX as the cap, every unsigned value passes; only negatives, floats and other
    // types fail.
    return unsigned_integer(key, UINT64_MAX, "an integer from 0 to 18446744073709551615");
}

Result<std::optional<std::uint64_t>> CommandArgs::optional_u64(std::string_view key) const {
    if (!m_args.is_object() || !m_args.contains(key) || m_args.at(key).is_null()) return std::optional<std::uint64_t>{};
    auto value = u64(key);
    if (!value) return fail(value.error());
    return std::optional<std::uint64_t>(*value);
}

Result<std::vector<std::string>> CommandArgs::string_list(std::string_view key) const {
    auto value = required(key);
    if (!value) return fail(value.error());
    const auto& v = **value;
    // The whole list fails on its first element that is not a string, so ["a", 1] gives "found
    // integer 1, expected a string in the list" and no partial list comes back.
    if (!v.is_array()) return fail(refused(key, found_expected(v, "a list of strings")));
    std::vector<std::string> list;
    list.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string()) return fail(refused(key, found_expected(item, "a string in the list")));
        list.push_back(item.get<std::string>());
    }
    return list;
}

// m_args is a reference, so this const method can still move the value out; the arguments keep
// only the moved-from value under that key.
Result<nlohmann::json> CommandArgs::take_value(std::string_view key) const {
    if (m_args.is_object()) {
        if (auto it = m_args.find(key); it != m_args.end()) return std::move(*it);
    }
    return fail(refused(key, "the key is missing"));
}

}  // namespace quorvane
