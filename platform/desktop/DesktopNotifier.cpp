#include "platform/desktop/DesktopNotifier.h"

#include "util/TextFormats.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace wanolog {

namespace {

// An address that was never found: nothing to tell of it.
bool Known(const QString& address) {
    return !address.isEmpty() && address != QStringLiteral("0.0.0.0");
}

} // namespace

NotificationText EventNotificationText(const HistoryRecord& record, const QString& previous,
                                       TDateTime previousSince, const QString& current,
                                       const HistoryKindNames& names) {
    const int k = record.kind <= HistoryKind::ConstantAddress ? int(record.kind) : 0;
    NotificationText text;
    text.summary = names[k] + QLatin1Char(' ') + record.detail;
    QStringList lines;
    if (record.kind == HistoryKind::NewAddress) {
        // Since when it held may be unknown (a file written by hand, or from before the
        // key): the address is named all the same, without how long it lasted.
        if (Known(previous)) {
            QString line = QStringLiteral("Before: ") + previous;
            if (previousSince > 0 && record.when >= previousSince)
                line += QStringLiteral(" for ") + DurationText(record.when - previousSince);
            lines << line;
        }
    } else if (record.kind == HistoryKind::ConstantAddress && !current.isEmpty()) {
        lines << current + QStringLiteral(" since ") + DateTimeToStr(record.when);
    }
    if (!record.cause.isEmpty())
        lines << record.cause;
    text.body = lines.join(QLatin1Char('\n'));
    return text;
}

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent), ownBus(true) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), bus(connection) {}

bool DesktopNotifier::Connect() {
    // The session bus only once there is something to show: a program whose notifications
    // are off never connects for them.
    if (!bus && ownBus)
        bus = QDBusConnection::sessionBus();
    if (!bus || !bus->isConnected())
        return false;
    if (!subscribed) {
        subscribed = bus->connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                                  SLOT(ActionInvoked(uint, QString)));
    }
    return true;
}

void DesktopNotifier::Show(const NotificationText& text) {
    if (busy) {
        // Its id is not known yet: sent now, it would make a second notification.
        waiting = text;
        return;
    }
    Send(text);
}

void DesktopNotifier::Send(const NotificationText& text) {
    if (!Connect()) {
        Failed(QStringLiteral("no D-Bus session bus"));
        return;
    }
    busy = true;
    current = text;
    AskCapabilities();
}

void DesktopNotifier::AskCapabilities() {
    // Asked each time: the server may have changed since (another one started, say).
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                            QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) { CapabilitiesAnswered(call); });
}

void DesktopNotifier::CapabilitiesAnswered(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QStringList> reply = *call;
    if (reply.isError()) {
        Failed(reply.error().message());
        return;
    }
    const QStringList capabilities = reply.value();
    QStringList actions;
    if (capabilities.contains(QStringLiteral("actions")))
        actions << kOpenHistoryKey << kOpenHistoryLabel;
    // Where the body is read as markup, the text must read as written.
    const QString body = capabilities.contains(QStringLiteral("body-markup"))
                             ? current.body.toHtmlEscaped()
                             : current.body;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("wanolog"));
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    notify << QStringLiteral("Wanolog") << lastId << QStringLiteral("wanolog") << current.summary
           << body << actions << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* c) { NotifyAnswered(c); });
}

void DesktopNotifier::NotifyAnswered(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        Failed(reply.error().message());
        return;
    }
    lastId = reply.value();
    busy = false;
    SendWaiting();
}

void DesktopNotifier::Failed(const QString& reason) {
    busy = false;
    if (OnFailed)
        OnFailed(reason);
    SendWaiting();
}

void DesktopNotifier::SendWaiting() {
    if (!waiting)
        return;
    const NotificationText text = *waiting;
    waiting.reset();
    Send(text);
}

void DesktopNotifier::ActionInvoked(uint id, const QString& action) {
    // Every client hears every server signal: only our latest notification counts.
    if (id != 0 && id == lastId && action == kOpenHistoryKey && OnOpenHistory)
        OnOpenHistory();
}

} // namespace wanolog
