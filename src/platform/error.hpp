#pragma once
// Errors travel as values: the message is the sentence the user (or the log) reads,
// the code is the errno of the system call behind it, 0 when there is none, and the
// operation names what was being done when it failed, empty where the message names nothing.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

struct Error {
    std::string message;
    int code = 0;
    std::string operation;  // a few fixed words for the log ("save settings"), never shown to the user
};

template <class T = void>
using Result = std::expected<T, Error>;

// The system's text for an errno value as messages show it: "No such file or directory (os error 2)".
std::string system_error_text(int code);

inline Error system_error(int code) { return Error{system_error_text(code), code}; }

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message), 0}); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail_errno(int code) { return std::unexpected(system_error(code)); }

// Something the user asked for, as a failure of it is told: `name` for the log, and `lead`, the
// start of the user's sentence, which the cause completes ("Could not save the settings").
struct Operation {
    std::string_view name;
    std::string_view lead;
};

// The failure of `operation` because of `cause`: the message "{lead}: {cause}", the cause's code,
// and the operation's name. Errors that tell an operation's failure by its cause are all made here.
Error failed_during(const Operation& operation, const Error& cause);

inline std::unexpected<Error> fail_during(const Operation& operation, const Error& cause) {
    return std::unexpected(failed_during(operation, cause));
}

}  // namespace quorvane
