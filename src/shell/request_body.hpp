#pragma once
// The body of a request to the app's scheme (a bulk call's), read whole into memory.

#include <cstddef>
#include <string>

#include <gio/gio.h>

#include "platform/error.hpp"

namespace quorvane {

// Reads `stream` to its end, at most `limit` bytes; `expected_size` (the request's Content-Length,
// 0 when unknown) sizes the buffer once, so that a document's bytes are not copied as it grows.
// Blocks: it runs on a thread of its own. Refused: "The call is too large." past the limit, "The
// call could not be read." when the stream fails.
Result<std::string> read_request_body(GInputStream* stream, std::size_t expected_size, std::size_t limit);

}  // namespace quorvane
