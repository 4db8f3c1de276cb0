// The tray icon: its three looks, the one-minute blink, the tooltip, the clicks and the
// menu of D-Bus trays; the desktop's notifications of the events.
#include "gui/MainWindow.h"

#include "platform/desktop/DesktopNotifier.h"
#include "platform/desktop/DesktopOpener.h"
#include "platform/desktop/TrayIcon.h"
#include "util/AppEvents.h"
#include "util/TextFormats.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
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
    const bool fOk = (look == TrayLook::Normal && !(engine && engine->State().session4.failing)) ||
                     (look == TrayLook::Blinking && iBlinkTag == 0);
    fTrayOk = fOk;
    xTray->SetPicture(fOk ? xIconOk : xIconError);
}

void MainWindow::BlinkStartP() {
    xBlinkStart = engine->Now();
    SetTrayLook(TrayLook::Blinking);
}

void MainWindow::tmBlinkTimer() {
    iBlinkTag = iBlinkTag == 0 ? 1 : 0;
    if (!(engine->Now() > xBlinkStart + kOneMinute)) {
        SetTrayLook(TrayLook::Blinking);
    } else {
        iBlinkTag = 0;
        SetTrayLook(TrayLook::Normal);
    }
}

void MainWindow::SetTrayTip(const QString& sText) {
    // With the IPv6 watch the status holds both watches: the tip then takes as much as the
    // tray takes, so the prefix and its time are not cut off.
    const int iMax = engine && engine->Options().watchIpv6 ? TrayIcon::kTipMax : 60;
    QString sTip = sText.left(iMax);
    // A character beyond the 16-bit range is not cut in half.
    if (sTip.size() < sText.size() && sTip.back().isHighSurrogate())
        sTip.chop(1);
    xTray->SetToolTip(sTip);
}

void MainWindow::OnTrayClicked(TrayClick click) {
    if (click == TrayClick::Right) {
        ShowMainP();
    } else if (click == TrayClick::Left) {
        const QString sFile = Trim(engine->Options().clickLine);
        const QFileInfo fi(sFile);
        // An existing file, links followed; a folder or a line with arguments shows the window.
        // A relative path names a file in our current folder: the desktop gets it whole.
        if (!sFile.isEmpty() && fi.exists() && fi.isFile())
            xDesktop->Open(fi.isAbsolute() ? sFile : QDir::cleanPath(fi.absoluteFilePath()),
                           ShowMode::Normal);
        else
            ShowMainP();
    }
}

void MainWindow::BuildTrayMenuP() {
    // A child made after the tray icon, so it is deleted after it: Qt's D-Bus item keeps
    // using the menu as long as the icon lives.
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    trayShowAction = trayMenu->addAction(QStringLiteral("Show Wanolog"));
    trayCheckAction = trayMenu->addAction(QStringLiteral("Check now"));
    trayHistoryAction = trayMenu->addAction(QStringLiteral("Open history"));
    trayMenu->addSeparator();
    trayExitAction = trayMenu->addAction(QStringLiteral("Exit"));
    // Queued: the entry's handler runs from the event loop, not inside Qt's D-Bus dispatch.
    const auto on = [this](QAction* action, void (MainWindow::*handler)()) {
        connect(action, &QAction::triggered, this,
                Guarded([this, handler](bool) { (this->*handler)(); }), Qt::QueuedConnection);
    };
    on(trayShowAction, &MainWindow::ShowMainP);
    on(trayCheckAction, &MainWindow::btnCheckNowClick);
    on(trayHistoryAction, &MainWindow::lbxHistoryDblClick);
    on(trayExitAction, &MainWindow::TrayExitP);
    xTray->SetMenu(trayMenu);
}

void MainWindow::TrayExitP() {
    fWmQuit = true;
    close();
}

void MainWindow::NotifyEventP(const WatchEvent& event) {
    const HistoryRecord& xHd = event.record;
    const bool fNewAddress = event.kind != WatchEvent::Kind::ConstantAddress;
    const WatchOptions& o = engine->Options();
    const bool fWanted = fNewAddress ? o.newNotify : o.constantNotify;
    // A new IPv6 prefix follows the prefix before it, not the address.
    const bool fPrefix = event.kind == WatchEvent::Kind::NewPrefix;
    QString& sPrevious = fPrefix ? sNotifyPrevPrefix : sNotifyPrevAddress;
    TDateTime& xPreviousSince = fPrefix ? xNotifyPrevPrefixSince : xNotifyPrevSince;
    if (fWanted)
        xNotifier->Show(EventNotificationText(xHd, sPrevious, xPreviousSince,
                                              engine->State().address,
                                              engine->Options().KindNames()));
    if (fNewAddress) {
        // The next new address tells how long this one lasted.
        sPrevious = xHd.detail;
        xPreviousSince = xHd.when;
    }
}

void MainWindow::NotifyFailedP(const QString& sReason) {
    // Told in the list only: the popup and the rest of the event go on as always.
    HistoryPrependP(QStringLiteral("Desktop notification not shown: ") + sReason);
}

} // namespace wanolog
