#pragma once
// A call from the page as the window shell reads it. A call is one JSON text; a command may have
// its `text` argument after it instead, past a line feed, as it is. The page sends a large text
// that is JSON already (a part of an Unsaved Backup) that way: escaping it a second time into the
// call's JSON cost the page a good part of each part's time, and more garbage to collect.

#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane {

// The call's JSON value, its `text` argument put in from what follows the first line feed, if any
// (the JSON text of a call has none of its own). A call that can't be read comes back discarded
// (is_discarded()): text that is no JSON, or text after the JSON of anything but a command object
// or of one whose arguments already hold a `text`.
nlohmann::json parse_call(std::string_view call);

}  // namespace quorvane
