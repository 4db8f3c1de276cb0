#pragma once
// The end of the desktop session and termination signals, turned into event-loop
// events so the settings can be written before the program ends.

#include <QObject>

namespace wanolog {

class SignalWatch;

class SessionManager : public QObject {
    Q_OBJECT
public:
    // Watches SIGTERM, SIGINT and SIGHUP (one instance per process) and the session
    // manager's requests.
    explicit SessionManager(QObject* parent = nullptr);
    ~SessionManager() override;

signals:
    // The session manager asks whether the session may end (commit data).
    void QueryEnd();
    // A termination signal arrived (SIGTERM, SIGINT or SIGHUP).
    void End(int signalNumber);

private:
    SignalWatch* signalWatch = nullptr;
};

} // namespace wanolog
