#pragma once
// Reading a command's arguments by their camelCase keys. A failure is the sentence the page
// shows, naming the key, the command and the reason.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane {

class CommandArgs {
public:
    CommandArgs(std::string_view command, nlohmann::json& args) : m_command(command), m_args(args) {}

    std::string_view command() const { return m_command; }

    Result<std::string> string(std::string_view key) const;
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint16_t> u16(std::string_view key) const;
    Result<std::uint64_t> u64(std::string_view key) const;
    // None when the key is missing or null.
    Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    Result<std::vector<std::string>> string_list(std::string_view key) const;
    // Any JSON value, null included, moved out of the call's arguments: a backup may hold a whole
    // document, and each argument is read once.
    Result<nlohmann::json> take_value(std::string_view key) const;

    // The argument error for a key whose value a record reader refused.
    Error refused(std::string_view key, std::string_view reason) const;

private:
    // The value of a required key, or the missing-key error.
    Result<const nlohmann::json*> required(std::string_view key) const;
    Result<std::uint64_t> unsigned_integer(std::string_view key, std::uint64_t max, std::string_view type) const;

    std::string_view m_command;
    nlohmann::json& m_args;
};

// The sentence for an argument that can't be read: it names the key, the command and the reason.
Error argument_error(std::string_view command, std::string_view key, std::string_view reason);

// What a value is, as an argument error names it: "string", "integer 70000", "null", ...
std::string describe_json_value(const nlohmann::json& value);

// Readers for the objects an argument may hold (a format, a stamp, an item). Their failures are
// the reason of an argument error, which CommandArgs::refused turns into the sentence shown.

// "found {what the value is}, expected {expected}".
std::string found_expected(const nlohmann::json& found, std::string_view expected);

// The member of an object, or "the key \"{key}\" is missing".
Result<const nlohmann::json*> required_member(const nlohmann::json& object, std::string_view key);

// A member that must be a string: "\"{key}\": found ..., expected a string" otherwise.
Result<std::string> required_string_member(const nlohmann::json& object, std::string_view key);

}  // namespace quorvane
