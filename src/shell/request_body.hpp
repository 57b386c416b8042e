#pragma once
// The body of a bulk call's request to the app's scheme, read whole into memory: the call's JSON
// line apart from the text after it, so that the text lands in its own string at once and is
// never moved or copied again.

#include <cstddef>
#include <string>

#include <gio/gio.h>

#include "platform/error.hpp"

namespace quorvane {

// A body split at its first line feed; `text` holds everything after it.
struct CallBody {
    std::string head;
    std::string text;
};

// Reads `stream` to its end, at most `limit` bytes; `bound` (the most bytes the body can have, 0
// when unknown) sizes the text once: the room it leaves unused is never touched, so it costs no
// memory. Blocks: it runs on a thread of its own. Refused: "The call is too large." past the
// limit, "The call could not be read." when the stream fails or the body has no line feed near
// its start.
Result<CallBody> read_call_body(GInputStream* stream, std::size_t bound, std::size_t limit);

}  // namespace quorvane
