#include "platform/desktop/PlatformChoice.h"

#include <QGuiApplication>
#include <QString>

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wanolog {

namespace {

// Whether argv holds the toolkit's option NAME ("platform", "display"), with one dash or two,
// its value apart or after "=".
bool HasToolkitOption(int argc, char** argv, const char* name) {
    const std::size_t n = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        a += a[0] == '-' && a[1] == '-' ? 2 : a[0] == '-' ? 1 : 0;
        if (a != argv[i] && std::strncmp(a, name, n) == 0 && (a[n] == '\0' || a[n] == '='))
            return true;
    }
    return false;
}

bool UserChosePlatform(int argc, char** argv) {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           HasToolkitOption(argc, argv, "platform");
}

const char* guardedName = nullptr;
QtMessageHandler previousHandler = nullptr;

void FatalToNoDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // The platform plugin's fatal error is the one Qt raises while its application object is
    // made; anything else goes on as Qt would have it.
    if (type == QtFatalMsg && guardedName && text.contains(QLatin1String("platform plugin"))) {
        SayNoDisplayP(guardedName);
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

bool DisplayNamedF(int argc, char** argv) {
    return UserChosePlatform(argc, argv) || HasToolkitOption(argc, argv, "display") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void SayNoDisplayP(const char* programName) {
    std::fprintf(stderr,
                 "%s: no display to show the tray icon on; to watch the address without a "
                 "desktop, run wanologd (see wanologd(8))\n",
                 programName);
}

NoDisplayGuard::NoDisplayGuard(const char* programName) {
    guardedName = programName;
    previousHandler = qInstallMessageHandler(FatalToNoDisplay);
}

NoDisplayGuard::~NoDisplayGuard() {
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
    guardedName = nullptr;
}

bool ChoosePlatformP(int argc, char** argv) {
    if (UserChosePlatform(argc, argv))
        return false;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb;wayland");
    return true;
}

void PlatformChosenP(bool fChosenByUs) {
    if (fChosenByUs)
        qunsetenv("QT_QPA_PLATFORM");
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        std::fputs("wanolog: running on Wayland without an X display (XWayland): the popup "
                   "cannot sit at the corner of the work area nor slide in, the window "
                   "cannot keep itself off the taskbar, and the tray icon needs a "
                   "StatusNotifierItem host\n",
                   stderr);
}

} // namespace wanolog
