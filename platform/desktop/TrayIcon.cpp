#include "platform/desktop/TrayIcon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace wanolog {

namespace {

QString CutTip(const QString& text) {
    QString s = text.left(TrayIcon::kTipMax);
    // Never leave half of a surrogate pair at the cut.
    if (s.size() < text.size() && !s.isEmpty() && s.back().isHighSurrogate())
        s.chop(1);
    return s;
}

} // namespace

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent), native(new QSystemTrayIcon(this)),
      hostSource([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
    // No context menu of Qt's own on a right click: it must reach the program as a click.
    connect(native, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
    hostPresent = hostSource();
    // On X11 the platform plugin announces an XEmbed tray that appears or goes away (a
    // panel started late, or restarted); Qt's own tray icon follows the same signal.
    if (QObject* watch = HostWatch())
        connect(watch, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(HostChanged()));
}

QObject* TrayIcon::HostWatch() {
    // Looked up by name: the native interface's class is not public. Elsewhere (Wayland,
    // offscreen) nothing announces a late tray, and Qt's tray code cannot wait for one.
    QObject* watch = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    return watch && watch->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0
               ? watch
               : nullptr;
}

void TrayIcon::ShowNative() {
    // Shown to Qt when its tray shows it now, or when Qt will put it up once a host turns up.
    if (native->isVisible() || !(QSystemTrayIcon::isSystemTrayAvailable() || HostWatch()))
        return;
    native->show();
    // After show: only then does Qt's own tray widget exist, which decides how to send the tip.
    SendTip();
    WatchTrayWidget();
}

void TrayIcon::SetHostSource(std::function<bool()> source) {
    hostSource = std::move(source);
    HostChanged();
}

void TrayIcon::HostChanged() {
    const bool was = Shown();
    hostPresent = hostSource && hostSource();
    if (registered)
        ShowNative();
    if (hostPresent)
        // A new XEmbed host gets a tray widget of Qt's own, which takes markup: the tip is
        // sent again once it exists.
        QMetaObject::invokeMethod(
            this,
            [this] {
                SendTip();
                WatchTrayWidget();
            },
            Qt::QueuedConnection);
    if (Shown() != was && OnShownChanged)
        OnShownChanged(Shown());
}

void TrayIcon::Record(Change change) {
    if (calls.size() >= kCallsMax)
        calls.removeFirst();
    calls.append({change, pictureKey, tip});
}

bool TrayIcon::Show(const QIcon& picture, const QString& text, qint64 key) {
    // Registered once; a second Show fails and changes nothing.
    if (registered) {
        Record(Change::Show);
        return false;
    }
    pictureKey = key != 0 ? key : picture.cacheKey();
    tip = CutTip(text);
    Record(Change::Show);
    native->setIcon(picture);
    registered = true;
    hostPresent = hostSource && hostSource();
    SendTip();
    ShowNative();
    return Shown();
}

bool TrayIcon::SetPicture(const QIcon& picture, qint64 key) {
    pictureKey = key != 0 ? key : picture.cacheKey();
    Record(Change::Picture);
    native->setIcon(picture);
    return Shown();
}

bool TrayIcon::SetToolTip(const QString& text) {
    tip = CutTip(text);
    Record(Change::ToolTip);
    SendTip();
    return Shown();
}

bool TrayIcon::Remove() {
    Record(Change::Remove);
    if (!registered)
        return false;
    const bool was = Shown();
    native->hide();
    registered = false;
    return was;
}

void TrayIcon::SetMenu(QMenu* menu) {
    // Qt chose the kind of icon once, when it was made. Only a StatusNotifierItem turns the
    // menu into a platform menu (the DBusMenu one); on an XEmbed icon it stays a plain
    // widget menu, which Qt would pop up on a right click.
    native->setContextMenu(menu);
    if (menu && !menu->platformMenu())
        native->setContextMenu(nullptr);
}

bool TrayIcon::MenuExported() const {
    return native->contextMenu() != nullptr;
}

void TrayIcon::SimulateClick(TrayClick click) {
    PostClick(click);
}

QString TrayIcon::NativeTip(const QString& text, bool markupHost) {
    // Escaped, on one line, blanks kept: as it would read as plain text.
    if (markupHost && Qt::mightBeRichText(text))
        return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
               QStringLiteral("</p>");
    return text;
}

void TrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Context:
        PostClick(TrayClick::Right);
        break;
    case QSystemTrayIcon::Trigger:
        PostClick(TrayClick::Left);
        break;
    case QSystemTrayIcon::DoubleClick:
        PostClick(TrayClick::Double);
        break;
    case QSystemTrayIcon::MiddleClick:
        PostClick(TrayClick::Middle);
        break;
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void TrayIcon::WatchTrayWidget() {
    // Qt's XEmbed icon reports a double click of the left button only: a second right press
    // within the double-click interval would be lost, and a user who clicks twice quickly
    // would get nothing. Installing twice keeps one filter.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* w : widgets)
        if (w->inherits("QSystemTrayIconSys"))
            w->installEventFilter(this);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    // A right double click counts as one more right click.
    if (event->type() == QEvent::MouseButtonDblClick && watched->inherits("QSystemTrayIconSys") &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
        PostClick(TrayClick::Right);
    return QObject::eventFilter(watched, event);
}

void TrayIcon::PostClick(TrayClick click) {
    // Queued: the handler runs from the event loop, not from inside the tray widget's mouse
    // handling.
    QMetaObject::invokeMethod(
        this,
        [this, click] {
            if (OnClicked)
                OnClicked(click);
        },
        Qt::QueuedConnection);
}

bool TrayIcon::MarkupHost() const {
    // Qt 6's XEmbed tray icon is a top-level widget of its own that shows the tooltip with
    // QToolTip; the D-Bus (StatusNotifierItem) and native backends have no such widget.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.cbegin(), widgets.cend(),
                       [](const QWidget* w) { return w->inherits("QSystemTrayIconSys"); });
}

void TrayIcon::SendTip() {
    native->setToolTip(NativeTip(tip, MarkupHost()));
}

} // namespace wanolog
