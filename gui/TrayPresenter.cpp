// The tray icon: its three looks, the one-minute blink, the tooltip and the clicks.
#include "gui/MainWindow.h"

#include "platform/desktop/DesktopOpener.h"
#include "platform/desktop/TrayIcon.h"
#include "util/TextFormats.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

namespace wanolog {

void MainWindow::SetTrayLook(TrayLook look) {
    if (look == TrayLook::Blinking) {
        if (!tmBlink->isActive())
            tmBlink->start();
    } else {
        tmBlink->stop();
    }
    // While the latest check got no address the normal picture would tell a lie: showing
    // the window, minimizing or the end of a blink leave the error picture up.
    const bool fOk = (look == TrayLook::Normal && !(engine && engine->State().noAddress)) ||
                     (look == TrayLook::Blinking && iBlinkTag == 0);
    xTray->SetPicture(fOk ? xIconOk : xIconError);
}

void MainWindow::BlinkStartP() {
    xBlinkStart = NowF();
    SetTrayLook(TrayLook::Blinking);
}

void MainWindow::tmBlinkTimer() {
    iBlinkTag = iBlinkTag == 0 ? 1 : 0;
    if (!(NowF() > xBlinkStart + kOneMinute)) {
        SetTrayLook(TrayLook::Blinking);
    } else {
        iBlinkTag = 0;
        SetTrayLook(TrayLook::Normal);
    }
}

void MainWindow::SetTrayTip(const QString& sText) {
    QString sTip = sText.left(60);
    // A character beyond the 16-bit range is not cut in half.
    if (sTip.size() < sText.size() && sTip.back().isHighSurrogate())
        sTip.chop(1);
    xTray->SetToolTip(sTip);
}

void MainWindow::OnTrayClicked(TrayClick click) {
    if (click == TrayClick::Right) {
        ShowMainP();
    } else if (click == TrayClick::Left) {
        const QString sFile = Trim(edClickExec->text());
        const QFileInfo fi(sFile);
        // An existing file, links followed; a folder or a line with arguments shows the window.
        // A relative path names a file in our current folder: the shell gets it whole.
        if (!sFile.isEmpty() && fi.exists() && fi.isFile())
            xShell->ShellOpenP(fi.isAbsolute() ? sFile : QDir::cleanPath(fi.absoluteFilePath()),
                               ShowMode::Normal);
        else
            ShowMainP();
    }
}

} // namespace wanolog
