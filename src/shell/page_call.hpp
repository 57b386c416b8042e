#pragma once
// Calling a function in the page with arguments. WebKitGTK (2.50) never sinks the floating
// reference of the arguments' GVariant, and serialises it there: handed over as
// g_variant_dict_end makes it, every event's payload and every large answer's text stayed in the
// back end's memory for good (heaptrack: about 10 MiB more for each 10 MB document opened). The
// reference is taken here and let go once WebKit has the values.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace quorvane {

// Told once the page has run the call: the error, or null.
using PageCallDone = std::function<void(const GError*)>;

// A string argument made over the text's bytes where they lie, neither copied nor checked: the
// text must be UTF-8 without NUL (JSON text from the library, ASCII). Let go with the argument.
GVariant* string_argument(std::string text);

// Runs `script` as the body of an async function in the page, with the members of `arguments` (an
// a{sv}, floating or not) as its named arguments: data, never script. `done` may be empty.
void call_page_function(WebKitWebView* view, const char* script, GVariant* arguments, PageCallDone done);

}  // namespace quorvane
