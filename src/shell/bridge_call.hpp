#pragma once
// A call from the page as the window shell reads it. A call is one JSON text; a command may have
// its `text` argument after it instead, past a line feed, as it is. The page sends a large text
// that way: escaping a document (or a part of an Unsaved Backup, JSON already) into the call's
// JSON cost the page a good part of each call's time, and more garbage to collect.
//
// A bulk call's body comes by a POST to the app's own scheme in the same form, as bytes: the
// call's JSON on one line, a line feed, then the text as UTF-8.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "shell/request_body.hpp"

namespace quorvane {

// What the page is told of a call it sent that never became a command call it could run.
inline constexpr const char* unreadable_call = "The call could not be read.";

// The call's JSON object, its `text` argument put in from what follows the first line feed, if any
// (the JSON text of a call has none of its own). Refused with the message for the page: "The call
// could not be read." for text that is no JSON object, or text after the JSON of anything but a
// command object or of one whose arguments already hold a `text`; a key given twice anywhere in
// a command's arguments, with the command's argument error for the argument that holds it (and
// anywhere else as a call that can't be read).
Result<nlohmann::json> parse_call(std::string_view call);

// A bulk call's body read as a command call, the text moved into its `text` argument (a document's
// bytes are not copied). Refused with the message for the page: a body whose JSON line is no
// command call ("The call could not be read."), one with a key given twice (as parse_call), or
// whose text is not UTF-8 (the command's argument error for "text").
Result<nlohmann::json> read_bulk_body(CallBody body);

}  // namespace quorvane
