#include "shell/request_body.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "base/log.hpp"
#include "platform/linux/glib_ptr.hpp"

namespace quorvane {

namespace {

// Read this much at a time when the size is not known in advance.
constexpr std::size_t read_step = 1024 * 1024;

}  // namespace

Result<std::string> read_request_body(GInputStream* stream, std::size_t expected_size, std::size_t limit) {
    std::string body;
    // One byte beyond the expected size shows whether the body ends there.
    body.resize(expected_size > 0 && expected_size <= limit ? expected_size + 1 : read_step);
    std::size_t filled = 0;
    for (;;) {
        if (filled == body.size()) {
            if (body.size() > limit) return fail(std::string("The call is too large."));
            body.resize(std::min(body.size() * 2, limit + 1));
        }
        gsize got = 0;
        GError* raw = nullptr;
        const gboolean read = g_input_stream_read_all(stream, body.data() + filled, body.size() - filled, &got, nullptr, &raw);
        GErrorPtr error(raw);
        filled += got;
        if (!read) {
            log_line(LogLevel::warn, fmt::format("a call's body could not be read: {}", error ? error->message : ""));
            return fail(std::string("The call could not be read."));
        }
        // read_all stops short only at the end of the stream.
        if (filled < body.size()) break;
    }
    if (filled > limit) return fail(std::string("The call is too large."));
    body.resize(filled);
    return body;
}

}  // namespace quorvane
