#pragma once
// TRY(expression): the value of a Result, or, when it holds an error, an early return of that
// error from the enclosing function, whose own result must take a failure. It saves writing out
// `if (!x) return fail(x.error());` after each step. A statement expression, which GCC and Clang
// both support; a Result<void> gives no value.

#include <utility>

#include "platform/error.hpp"

#define TRY(...)                                                                        \
    ({                                                                                  \
        auto&& try_result_ = (__VA_ARGS__);                                             \
        if (!try_result_) return ::quorvane::fail(std::move(try_result_).error());      \
        std::move(try_result_).value();                                                 \
    })
