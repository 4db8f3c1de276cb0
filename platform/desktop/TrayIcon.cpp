#include "platform/desktop/TrayIcon.h"

#include <QApplication>
#include <QGuiApplication>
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

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent), xNative(new QSystemTrayIcon(this)),
      fnHost([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    // No context menu: a right click must reach the program as a message.
    connect(xNative, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { ActivatedP(reason); });
    fHost = fnHost();
    // On X11 the platform plugin announces an XEmbed tray that appears or goes away (a
    // panel started late, or restarted); Qt's own tray icon follows the same signal.
    if (QObject* native = HostWatchF())
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(HostChangedP()));
}

QObject* TrayIcon::HostWatchF() {
    // Looked up by name: the native interface's class is not public. Elsewhere (Wayland,
    // offscreen) nothing announces a late tray, and Qt's tray code cannot wait for one.
    QObject* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    return native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0
               ? native
               : nullptr;
}

void TrayIcon::ShowNativeP() {
    // Shown to Qt when its tray shows it now, or when Qt will put it up once a host turns up.
    if (xNative->isVisible() || !(QSystemTrayIcon::isSystemTrayAvailable() || HostWatchF()))
        return;
    xNative->show();
    // After show: only then does Qt's own tray widget exist, which decides how to send the tip.
    SendTipP();
}

void TrayIcon::SetHostSourceP(std::function<bool()> source) {
    fnHost = std::move(source);
    HostChangedP();
}

void TrayIcon::HostChangedP() {
    const bool was = Shown();
    fHost = fnHost && fnHost();
    if (fRegistered)
        ShowNativeP();
    if (fHost)
        // A new XEmbed host gets a tray widget of Qt's own, which takes markup: the tip is
        // sent again once it exists.
        QMetaObject::invokeMethod(this, [this] { SendTipP(); }, Qt::QueuedConnection);
    if (Shown() != was && OnShownChanged)
        OnShownChanged(Shown());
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
        fRegistered = true;
        fHost = fnHost && fnHost();
        SendTipP();
        ShowNativeP();
        return Shown();
    case NIM_MODIFY:
        // The flags never change, so picture and tooltip always travel together.
        iIconKey = key;
        sTip = tip;
        xNative->setIcon(nid.hIcon);
        SendTipP();
        return Shown();
    case NIM_DELETE: {
        if (!fRegistered)
            return false;
        const bool was = Shown();
        xNative->hide();
        fRegistered = false;
        return was;
    }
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
