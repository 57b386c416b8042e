#include "platform/error.hpp"

#include <cstring>

#include <fmt/core.h>

namespace quorvane {

std::string system_error_text(int code) {
    // strerror_r in its GNU form may return a static string instead of filling the buffer.
    char buffer[256];
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, code);
}

Error failed_during(const Operation& operation, const Error& cause) {
    return Error{fmt::format("{}: {}", operation.lead, cause.message), cause.code, std::string(operation.name)};
}

}  // namespace quorvane
