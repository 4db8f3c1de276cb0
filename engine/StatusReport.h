#pragma once
// What a watcher of a data folder tells when asked (`wanologd --status`): the address, since
// when, the last check and its result, and whether a watcher runs. A running watcher, the
// tray program or the service, answers over the one-instance socket with its live state as
// one JSON line.

#include "engine/WatchState.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace wanolog {

class WatchEngine;

struct StatusReport {
    QString folder;
    bool watcherRuns = false;
    bool watcherUnknown = false; // another user's lock we may not look into
    qint64 watcherPid = 0;       // 0: unknown
    QString watcherUser;         // the watcher's user when it is another user; empty otherwise
    bool live = false;           // from the running watcher, not from the files
    WatchState state;
    QString lastResult; // the latest status line; empty when unknown
    QString lastCause;  // the cause of the latest check; empty when unknown
    // The router, as the running watcher asks it ("Ask the router first").
    struct Router {
        bool asked = false; // the box is ticked (known from a running watcher only)
        QString address;    // the latest public address it gave; empty: none
        QString protocol;   // "NAT-PMP" or "UPnP"; empty: none answered
        bool used = false;  // its word is used
        QString whyNot;     // why not; empty while it is
        bool operator==(const Router&) const = default;
    } router;

    // Field names: folder, watcher ("running", "stopped" or "unknown"), pid, user (another
    // user's watcher, or null), live, address, since,
    // lastCheck (local time, ISO 8601, or null), lastResult, lastCause, prefix6 (the IPv6
    // prefix, or null), prefix6Since.
    QJsonObject ToJson() const;
    static StatusReport FromJson(const QJsonObject& json);
    // The text form; the times say how long ago they were at `now`.
    QString ToText(Moment now) const;
};

// The running engine's report, as its watcher answers a status request.
StatusReport LiveStatus(const WatchEngine& engine, const QString& folder);

} // namespace wanolog
