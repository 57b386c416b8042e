#pragma once
// Errors travel as values: the message is the sentence the user (or the log) reads,
// the code is the errno of the system call behind it, 0 when there is none.

#include <expected>
#include <string>
#include <utility>

namespace quorvane {

struct Error {
    std::string message;
    int code = 0;
};

template <class T = void>
using Result = std::expected<T, Error>;

// The system's text for an errno value as messages show it: "No such file or directory (os error 2)".
std::string system_error_text(int code);

inline Error system_error(int code) { return Error{system_error_text(code), code}; }

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message), 0}); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail_errno(int code) { return std::unexpected(system_error(code)); }

}  // namespace quorvane
