#pragma once
// Heartbeats: after every check of the address, a GET of General/HeartbeatUrl when it got
// one, of General/HeartbeatFailUrl when it got none (the push URLs of healthchecks.io and
// Uptime Kuma). Through the HTTP helper as an echo request goes; the answer is read only for
// whether it came. An output of the engine's events: it never holds up the watch, and a
// heartbeat that is not delivered is no failed check.

#include "engine/WatchEvent.h"

#include <QObject>
#include <QString>

#include <exception>
#include <functional>

namespace wanolog {

class FetchClient;
struct WatchOptions;

class Heartbeat : public QObject {
    Q_OBJECT
public:
    // options: the engine's, read at every check.
    explicit Heartbeat(const WatchOptions& options, QObject* parent = nullptr);

    // An event of the engine: the end of an address check sends its heartbeat.
    void Take(const WatchEvent& event);
    // A heartbeat is on its way (or waits for the one before it).
    bool Busy() const;

    // "Heartbeat not delivered: <reason>", once for failures in a row.
    std::function<void(const QString& text)> OnProblem;
    // What escaped OnProblem, reported by the owner.
    std::function<void(std::exception_ptr)> OnError;

signals:
    // The last heartbeat asked for is over, delivered or not.
    void Idle();

private:
    void Send(const QString& url);
    void Finished();
    void Failed(const QString& reason);

    const WatchOptions& options;
    FetchClient* client;
    QString next; // asked while one was on its way: sent after it
    bool failing = false;
};

} // namespace wanolog
