// The "Start with the desktop" box on the Check page.
#include "gui/MainWindow.h"

#include "platform/core/Autostart.h"

#include <QCheckBox>
#include <QCoreApplication>

namespace wanolog {

void MainWindow::cbxAutostartClick() {
    try {
        if (cbxAutostart->isChecked())
            EnableAutostart(QCoreApplication::applicationFilePath());
        else
            DisableAutostart();
    } catch (...) {
        // The box goes on showing what is on disk; the error goes to the user.
        cbxAutostart->setChecked(AutostartEnabled());
        throw;
    }
}

} // namespace wanolog
