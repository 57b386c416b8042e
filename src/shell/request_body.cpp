#include "shell/request_body.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/core.h>

#include "base/log.hpp"
#include "shell/bridge_call.hpp"
#include "platform/linux/glib_ptr.hpp"

namespace quorvane {

namespace {

// The call's JSON line is this short at most (a path, a format, a stamp); a body with no line
// feed that early is no call.
constexpr std::size_t head_limit = 64 * 1024;
// Read this much at a time when the size is not known in advance.
constexpr std::size_t read_step = 1024 * 1024;

std::unexpected<Error> unreadable() { return fail(std::string(unreadable_call)); }
std::unexpected<Error> too_large() { return fail(std::string("The call is too large.")); }

// Reads into `buffer` until it is full or the stream ends; the count read, or none on a failure.
std::optional<std::size_t> read_into(GInputStream* stream, char* buffer, std::size_t size) {
    gsize got = 0;
    GError* raw = nullptr;
    const gboolean read = g_input_stream_read_all(stream, buffer, size, &got, nullptr, &raw);
    GErrorPtr error(raw);
    if (!read) {
        log_line(LogLevel::warn, fmt::format("a call's body could not be read: {}", error ? error->message : ""));
        return std::nullopt;
    }
    return got;
}

// Grows `text` to `capacity` and reads into the room after what it holds, which the read alone
// writes (no zeros first); false when the stream failed.
bool read_more(GInputStream* stream, std::string& text, std::size_t capacity) {
    const std::size_t kept = text.size();
    bool read = true;
    text.resize_and_overwrite(capacity, [&](char* bytes, std::size_t size) {
        const auto got = read_into(stream, bytes + kept, size - kept);
        read = got.has_value();
        return kept + got.value_or(0);
    });
    return read;
}

}  // namespace

Result<CallBody> read_call_body(GInputStream* stream, std::size_t bound, std::size_t limit) {
    std::array<char, head_limit> first;
    const auto first_size = read_into(stream, first.data(), std::min(first.size(), limit + 1));
    if (!first_size) return unreadable();
    if (*first_size > limit) return too_large();
    const std::string_view piece(first.data(), *first_size);
    const std::size_t line_end = piece.find('\n');
    if (line_end == std::string_view::npos) return unreadable();

    CallBody body{.head = std::string(piece.substr(0, line_end)), .text = {}};
    const std::size_t head_size = body.head.size() + 1;
    const std::size_t text_limit = limit - head_size;
    // One byte beyond the bound shows whether the body ends there.
    std::size_t capacity = bound > head_size ? std::min(bound - head_size, text_limit) + 1 : read_step;
    body.text.reserve(capacity);
    body.text.assign(piece.substr(line_end + 1));
    // A first read that stopped short met the end of the stream.
    for (bool more = *first_size == first.size(); more;) {
        capacity = std::max(capacity, body.text.size() + 1);
        if (!read_more(stream, body.text, capacity)) return unreadable();
        // read_all stops short only at the end of the stream.
        more = body.text.size() == capacity;
        if (more && capacity > text_limit) return too_large();
        capacity = std::min(capacity * 2, text_limit + 1);
    }
    if (body.text.size() > text_limit) return too_large();
    return body;
}

}  // namespace quorvane
