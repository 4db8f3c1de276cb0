#pragma once
// The application-wide exception event: errors that escape an event handler end up here.

#include <QString>

#include <exception>
#include <functional>
#include <type_traits>

namespace wanolog {

using AppExceptionHandler = std::function<void(std::exception_ptr)>;

// The user-facing text of an error: an EError's message, another exception's what().
QString ErrorMessage(std::exception_ptr error);

// Installs the handler (the main window does at creation); empty removes it.
void SetAppExceptionHandler(AppExceptionHandler handler);
// Hands an escaped error to the handler. EAbort is the silent abort and is dropped here;
// without a handler the error is written to standard error.
void HandleAppException(std::exception_ptr error);

// Runs f and routes what escapes it to HandleAppException, so an exception never unwinds
// through the toolkit's own frames.
template <class F> void RunGuarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
        HandleAppException(std::current_exception());
    }
}

// Wraps a handler for a signal connection. A handler without parameters gets a wrapper
// without parameters, so signals with private tags (a timer's timeout) can reach it.
template <class F> auto Guarded(F f) {
    if constexpr (std::is_invocable_v<F&>) {
        return [f = std::move(f)]() mutable { RunGuarded([&] { f(); }); };
    } else {
        return [f = std::move(f)](auto&&... args) mutable {
            RunGuarded([&] { f(std::forward<decltype(args)>(args)...); });
        };
    }
}

} // namespace wanolog
