#pragma once
// A JSON text with every character outside ASCII written as a \u escape: the same value, but a
// text the script engine keeps one byte a character from the window into the page. A text with
// other characters is carried two bytes a character, and a large one took twice as long to cross.

#include <string>

namespace quorvane {

// `json` must be a JSON text (other bytes than ASCII appear only inside its strings). Ill-formed
// UTF-8 comes out as U+FFFD. An all-ASCII text is given back as it is.
std::string ascii_json(std::string json);

}  // namespace quorvane
