#include "platform/TrayIcon.h"

#include <QApplication>
#include <QMetaObject>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace wanolog {

namespace {

QString CutTipF(const QString& tip) {
    QString s = tip.left(TrayIcon::kTipMax);
    // Never leave half of a surrogate pair at the cut.
    if (s.size() < tip.size() && !s.isEmpty() && s.back().isHighSurrogate())
        s.chop(1);
    return s;
}

} // namespace

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), xNative(new QSystemTrayIcon(this)) {
    // No context menu: a right click must reach the program as a message.
    connect(xNative, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { ActivatedP(reason); });
}

bool TrayIcon::Shell_NotifyIconP(TrayMessage msg, const TNotifyIconData& nid) {
    const qint64 key = nid.iIconKey != 0 ? nid.iIconKey : nid.hIcon.cacheKey();
    const QString tip = CutTipF(nid.szTip);
    if (xCalls.size() >= kCallsMax)
        xCalls.removeFirst();
    xCalls.append({msg, key, tip});

    switch (msg) {
    case NIM_ADD:
        // Registered once; a second add fails and changes nothing.
        if (fRegistered)
            return false;
        iIconKey = key;
        sTip = tip;
        xNative->setIcon(nid.hIcon);
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            SendTipP();
            return false;
        }
        xNative->show();
        // After show: only then does Qt's own tray widget exist, which decides how to send the tip.
        SendTipP();
        fRegistered = true;
        return true;
    case NIM_MODIFY:
        // The flags never change, so picture and tooltip always travel together.
        iIconKey = key;
        sTip = tip;
        xNative->setIcon(nid.hIcon);
        SendTipP();
        return fRegistered;
    case NIM_DELETE:
        if (!fRegistered)
            return false;
        xNative->hide();
        fRegistered = false;
        return true;
    }
    return false;
}

void TrayIcon::SimulateMessageP(int lParam) {
    PostMessageP(lParam);
}

QString TrayIcon::NativeTipF(const QString& tip, bool fMarkupHost) {
    // Escaped, on one line, blanks kept: as it would read as plain text.
    if (fMarkupHost && Qt::mightBeRichText(tip))
        return QStringLiteral("<p style=\"white-space:pre\">") + tip.toHtmlEscaped() +
               QStringLiteral("</p>");
    return tip;
}

void TrayIcon::ActivatedP(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Context:
        PostMessageP(WM_RBUTTONDOWN);
        break;
    case QSystemTrayIcon::Trigger:
        PostMessageP(WM_LBUTTONDOWN);
        break;
    case QSystemTrayIcon::DoubleClick:
        PostMessageP(WM_LBUTTONDBLCLK);
        break;
    case QSystemTrayIcon::MiddleClick:
        PostMessageP(WM_MBUTTONDOWN);
        break;
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void TrayIcon::PostMessageP(int lParam) {
    // Queued like a posted window message: the handler runs from the event loop, not from
    // inside the tray widget's mouse handling.
    QMetaObject::invokeMethod(
        this,
        [this, lParam] {
            if (OnMessage)
                OnMessage(lParam);
        },
        Qt::QueuedConnection);
}

bool TrayIcon::MarkupHostF() const {
    // Qt 6's XEmbed tray icon is a top-level widget of its own that shows the tooltip with
    // QToolTip; the D-Bus (StatusNotifierItem) and native backends have no such widget.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.cbegin(), widgets.cend(),
                       [](const QWidget* w) { return w->inherits("QSystemTrayIconSys"); });
}

void TrayIcon::SendTipP() {
    xNative->setToolTip(NativeTipF(sTip, MarkupHostF()));
}

} // namespace wanolog
