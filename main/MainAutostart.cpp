// The "Start with the desktop" box on the Check page.
#include "main/MainTcpIpLog.h"

#include "platform/core/Autostart.h"

#include <QCheckBox>
#include <QCoreApplication>

namespace wanolog {

void TfmMain::cbxAutostartClick() {
    try {
        if (cbxAutostart->isChecked())
            AutostartEnableP(QCoreApplication::applicationFilePath());
        else
            AutostartDisableP();
    } catch (...) {
        // The box goes on showing what is on disk; the error goes to the user.
        cbxAutostart->setChecked(AutostartEnabledF());
        throw;
    }
}

} // namespace wanolog
