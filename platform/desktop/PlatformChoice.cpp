#include "platform/desktop/PlatformChoice.h"

#include <QGuiApplication>
#include <QString>

#include <cstdio>
#include <cstring>

namespace wanolog {

bool ChoosePlatformP(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-platform") == 0 || std::strcmp(a, "--platform") == 0 ||
            std::strncmp(a, "-platform=", 10) == 0 || std::strncmp(a, "--platform=", 11) == 0)
            return false;
    }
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
