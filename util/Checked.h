#pragma once
// Integer arithmetic on sizes, positions and counts that raises instead of wrapping.

#include "util/Errors.h"

#include <concepts>
#include <utility>

namespace wanolog {

template <std::integral T> T CheckedAdd(T a, T b) {
    T r;
    if (__builtin_add_overflow(a, b, &r))
        throw EOverflowError(QStringLiteral("Arithmetic overflow"));
    return r;
}

template <std::integral T> T CheckedSub(T a, T b) {
    T r;
    if (__builtin_sub_overflow(a, b, &r))
        throw EOverflowError(QStringLiteral("Arithmetic overflow"));
    return r;
}

template <std::integral T> T CheckedMul(T a, T b) {
    T r;
    if (__builtin_mul_overflow(a, b, &r))
        throw EOverflowError(QStringLiteral("Arithmetic overflow"));
    return r;
}

// Narrowing conversion that refuses values the target cannot hold.
template <std::integral To, std::integral From> To CheckedCast(From v) {
    if (!std::in_range<To>(v))
        throw EOverflowError(QStringLiteral("Range check error"));
    return static_cast<To>(v);
}

} // namespace wanolog
