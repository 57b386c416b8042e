#pragma once
// The one JSON reader for everything the program stores: one whole document, no duplicate keys
// in an object, valid UTF-8. Errors name the kind of fault and its byte position, never the
// text around it: store files hold the user's documents.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane {

// Deeper documents are refused: writing them back would recurse once per level.
constexpr std::size_t json_max_depth = 1000;

Result<nlohmann::json> parse_json_strict(std::string_view text);

// Whether a value nests its arrays and objects deeper than the reader takes: a value that is
// written must be one that reads back. Looks without recursion, however deep the value.
bool nests_too_deep(const nlohmann::json& value);
bool nests_too_deep(const nlohmann::ordered_json& value);

}  // namespace quorvane
