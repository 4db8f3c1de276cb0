/*
 * Holds one process-wide handler for escaped errors and passes them to it, or writes them to
 * standard error while none is installed.
 */
#include "util/AppEvents.h"

#include "util/Errors.h"

#include <cstdio>

namespace wanolog {

namespace {
AppExceptionHandler& Handler() {
    // Built on first use, so a call during static initialisation already finds an empty handler.
    static AppExceptionHandler handler;
    return handler;
}
} // namespace

QString ErrorMessage(std::exception_ptr error) {
    try {
        // Rethrowing is how the type behind the pointer is found; the pointer must not be null
        // here.
        std::rethrow_exception(error);
    } catch (const EError& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void SetAppExceptionHandler(AppExceptionHandler handler) {
    Handler() = std::move(handler);
}

void HandleAppException(std::exception_ptr error) {
    if (!error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return; // the silent abort ends a handler and is never reported
    } catch (...) {
    }
    if (Handler()) {
        // Nothing may escape from here: RunGuarded is noexcept and calls this from its catch
        // block, so a throwing handler would end the program.
        try {
            Handler()(error);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "wanolog: error in the error handler: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "wanolog: unknown error in the error handler\n");
        }
        return;
    }
    std::fprintf(stderr, "wanolog: %s\n", qPrintable(ErrorMessage(error)));
}

} // namespace wanolog
