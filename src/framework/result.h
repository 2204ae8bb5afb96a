#pragma once
// Failures are returned, not thrown: a value or an error text.
#include <string>
#include <tl/expected.hpp>

template <class T>
using Result = tl::expected<T, std::string>;

inline tl::unexpected<std::string> Err(std::string text) {
    return tl::unexpected<std::string>(std::move(text));
}

// Binds `var` to the value of a Result expression or returns its error from the enclosing function.
#define VL_CONCAT_(a, b) a##b
#define VL_CONCAT(a, b) VL_CONCAT_(a, b)
#define VL_TRY(var, expr)                                                                \
    auto VL_CONCAT(var, _result_) = (expr);                                              \
    if (!VL_CONCAT(var, _result_))                                                       \
        return tl::unexpected<std::string>(std::move(VL_CONCAT(var, _result_).error())); \
    auto var = std::move(*VL_CONCAT(var, _result_))
