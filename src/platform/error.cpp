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

}  // namespace quorvane
