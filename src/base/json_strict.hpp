#pragma once
// The one JSON reader for everything the program stores: one whole document, no duplicate keys
// in an object, valid UTF-8. Errors name the kind of fault and its byte position, never the
// text around it: store files hold the user's documents. Calls from the page are read by the
// same builder, which notes a repeated key for them to refuse.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace quorvane {

// Deeper documents are refused: writing them back would recurse once per level.
constexpr std::size_t json_max_depth = 1000;

Result<nlohmann::json> parse_json_strict(std::string_view text);

// A document read whole, at any depth, with the first key it gives twice in one object, if any:
// the keys that lead to that object from the top (a list's entries add none), then the key
// itself. The later of the two values stands in the value. For a caller that must say where the
// key was repeated; nothing stored is read this way.
struct JsonWithRepeat {
    nlohmann::json value;
    std::vector<std::string> repeated_key;  // empty when no key is given twice
};
Result<JsonWithRepeat> parse_json_noting_repeat(std::string_view text);

// Whether a value nests its arrays and objects deeper than the reader takes: a value that is
// written must be one that reads back. Looks without recursion, however deep the value.
bool nests_too_deep(const nlohmann::json& value);
bool nests_too_deep(const nlohmann::ordered_json& value);

}  // namespace quorvane
