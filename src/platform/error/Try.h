// Passing an error up: `auto value = KELO_TRY(expression);` inside a function that returns a
// std::expected.
//
// Guarantees
// - `expression` (a std::expected) is evaluated once. When it holds an error, the enclosing
//   function returns std::unexpected(that error), moved; the error type must convert to the
//   function's. Otherwise the macro's value is the expected's value, moved out (nothing for
//   std::expected<void, E>).
// - It uses a GNU statement expression (GCC and Clang), so it is only for a function body,
//   never a default argument or a constant expression.
#pragma once

#include <expected>
#include <utility>

#define KELO_TRY(expression)                                                               \
    __extension__({                                                                         \
        auto&& kelo_try_result = (expression);                                              \
        if (!kelo_try_result)                                                               \
            return std::unexpected(std::move(kelo_try_result).error());                     \
        *std::move(kelo_try_result);                                                        \
    })
