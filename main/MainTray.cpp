// The tray icon: its three states, the one-minute blink, the tooltip and the clicks.
#include "main/MainTcpIpLog.h"

#include "platform/desktop/DesktopOpener.h"
#include "platform/desktop/TrayIcon.h"
#include "util/VelMain.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

namespace wanolog {

void TfmMain::TNAStateP(TTNAState eState) {
    if (eState == tsBlink) {
        if (!tmBlink->isActive())
            tmBlink->start();
    } else {
        tmBlink->stop();
    }
    // While the latest check got no address the normal picture would tell a lie: showing
    // the window, minimizing or the end of a blink leave the error picture up.
    const bool fOk = (eState == tsOk && !(engine && engine->State().noAddress)) || (eState == tsBlink && iBlinkTag == 0);
    T_NID.hIcon = fOk ? xIconOk : xIconError;
    T_NID.iIconKey = T_NID.hIcon.cacheKey();
    xTray->Shell_NotifyIconP(NIM_MODIFY, T_NID);
}

void TfmMain::BlinkStartP() {
    xBlinkStart = NowF();
    TNAStateP(tsBlink);
}

void TfmMain::tmBlinkTimer() {
    iBlinkTag = iBlinkTag == 0 ? 1 : 0;
    if (!(NowF() > xBlinkStart + kOneMinute)) {
        TNAStateP(tsBlink);
    } else {
        iBlinkTag = 0;
        TNAStateP(tsOk);
    }
}

void TfmMain::TipSetP(const QString& sText) {
    QString sTip = sText.left(60);
    // A character beyond the 16-bit range is not cut in half.
    if (sTip.size() < sText.size() && sTip.back().isHighSurrogate())
        sTip.chop(1);
    T_NID.szTip = sTip;
    xTray->Shell_NotifyIconP(NIM_MODIFY, T_NID);
}

void TfmMain::TNAMessageP(int lParam) {
    if (lParam == WM_RBUTTONDOWN) {
        ShowMainP();
    } else if (lParam == WM_LBUTTONDOWN) {
        const QString sFile = TrimF(edClickExec->text());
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
