#pragma once
// The desktop's notifications (org.freedesktop.Notifications on the session bus): one
// notification of ours at a time, each new one in the place of the last, with an
// "Open history" action where the server offers actions. Every call is asynchronous, so a
// slow or missing server never holds the event loop.

#include "history/HistoryData.h"
#include "util/DateTime.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

namespace wanolog {

// What a notification says of an event.
struct NotificationText {
    QString summary;
    QString body; // lines separated by "\n", plain text

    bool operator==(const NotificationText&) const = default;
};

// The texts of an event's record, from the pieces the popup and the list show: the kind's
// name and the detail ("New IP 198.51.100.1"); for a new address the one before it and how
// long it lasted (left out while none was known), for a constant one the address and since
// when; then the check that found it.
NotificationText EventNotificationText(const HistoryRecord& record, const QString& previous,
                                       TDateTime previousSince, const QString& current,
                                       const HistoryKindNames& names = DefaultHistoryKindNames());

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString kOpenHistoryKey = QStringLiteral("open-history");
    static inline const QString kOpenHistoryLabel = QStringLiteral("Open history");

    // The session bus, connected at the first Show.
    explicit DesktopNotifier(QObject* parent = nullptr);
    // A bus of the caller's (tests).
    explicit DesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // Shows the text, in the place of our previous notification. A Show while the one
    // before is still on its way waits for its id; only the newest waiting text is kept.
    void Show(const NotificationText& text);

    // The server's id of our latest notification; 0 while there is none. Kept after the
    // notification was closed: where the server keeps a list of them, the next one takes
    // its place there too.
    uint LastId() const { return lastId; }

    // The notification could not be shown (no session bus, no server, an error reply).
    std::function<void(const QString& reason)> OnFailed;
    // The user chose "Open history" on our latest notification.
    std::function<void()> OnOpenHistory;

private:
    Q_SLOT void ActionInvoked(uint id, const QString& action);
    bool Connect();
    void Send(const NotificationText& text);
    void AskCapabilities();
    void CapabilitiesAnswered(QDBusPendingCallWatcher* call);
    void NotifyAnswered(QDBusPendingCallWatcher* call);
    void Failed(const QString& reason);
    void SendWaiting();

    std::optional<QDBusConnection> bus;
    bool ownBus = false;     // the session bus, connected on first use
    bool subscribed = false; // the server's signals reach us
    bool busy = false;       // a call is on its way
    uint lastId = 0;
    NotificationText current;                // the text of the call on its way
    std::optional<NotificationText> waiting; // the newest text that came meanwhile
};

} // namespace wanolog
