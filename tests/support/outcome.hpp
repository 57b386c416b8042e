#pragma once
// How a call came out, as one string a test can compare whole.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane::testing {

// The answer as compact JSON ("null" for nothing, "true"/"false"), or "error: " and the message.
inline std::string outcome(const Result<nlohmann::ordered_json>& result) {
    return result ? result->dump() : "error: " + result.error().message;
}
inline std::string outcome(const Result<>& result) { return result ? "null" : "error: " + result.error().message; }
inline std::string outcome(const Result<bool>& result) {
    return result ? (*result ? "true" : "false") : "error: " + result.error().message;
}

// The message of a call expected to fail; a success shows as "<success: answer>".
inline std::string error_of(const Result<nlohmann::ordered_json>& result) {
    return result ? "<success: " + result->dump() + ">" : result.error().message;
}

}  // namespace quorvane::testing
