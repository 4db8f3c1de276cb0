#pragma once
// The end of the desktop session and termination signals, turned into event-loop
// events so the settings can be written before the program ends.

#include <QObject>

#include <vector>

class QSocketNotifier;

namespace wanolog {

class SessionEnd : public QObject {
    Q_OBJECT
public:
    // Watches SIGTERM, SIGINT and SIGHUP (one instance per process) and the session
    // manager's requests.
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;

signals:
    // The session manager asks whether the session may end (commit data).
    void QueryEnd();
    // A termination signal arrived (SIGTERM, SIGINT or SIGHUP).
    void End(int signalNumber);

private:
    void ReadSignalP();
    QSocketNotifier* xNotifier = nullptr;
    std::vector<int> xWatched; // the signals whose handlers we installed
};

} // namespace wanolog
