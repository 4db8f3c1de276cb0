#pragma once
// One program per data folder. The first start holds a lock that the kernel drops with the
// process (flock on a file), so a crashed instance never blocks the next start, and listens
// on a Unix socket beside it; a second start finds the lock taken, asks the first to show
// its window, and ends. Both files live in $XDG_RUNTIME_DIR (else in the data folder), named
// after the data folder, so programs of other data folders never meet.

#include <QObject>
#include <QString>

#include <vector>

class QSocketNotifier;

namespace wanolog {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class TRole {
        First,  // the lock is ours: run, and answer later starts (ListenP)
        Second, // another program holds it: AskShowF, then end
        Alone,  // no lock could be had (Error() says why): run without the guard
    };

    // Takes the lock; needs no application object, so a second start ends before it
    // would open the display.
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    TRole Role() const { return eRole; }
    QString Error() const { return sError; }
    QString LockPath() const { return sLockPath; }
    QString SocketPath() const { return sSocketPath; }

    // Second start: asks the first to show its main window; true once it said it would.
    // Blocks for at most timeoutMs.
    bool AskShowF(int timeoutMs);

    // What main does with the role: -1 to run on (a lock that could not be had is told on
    // standard error); for a second start the exit status once it has asked the first to
    // show its window: 0, or 1 (and a message) when the first did not answer in timeoutMs.
    int SecondStartExitF(int timeoutMs);

    // The process id the first start wrote into the lock file; 0 when unknown.
    qint64 HolderPid() const;

    // First start: answers the requests of later starts from the event loop.
    void ListenP();

signals:
    // A later start asked for the main window.
    void ShowRequested();

private:
    struct TClient {
        int fd = -1;
        QSocketNotifier* xNotifier = nullptr;
        QByteArray buffer;
    };
    void AcceptP();
    void ReadP(int fd);
    void DropP(int fd);

    TRole eRole = TRole::Alone;
    QString sError;
    QString sLockPath;
    QString sSocketPath;
    int iLockFd = -1;
    int iListenFd = -1;
    QSocketNotifier* xListen = nullptr;
    std::vector<TClient> xClients;
};

} // namespace wanolog
