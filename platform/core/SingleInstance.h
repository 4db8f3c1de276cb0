#pragma once
// One program per data folder. The first start holds a lock that the kernel drops with the
// process (flock on a file), so a crashed instance never blocks the next start, and listens
// on a Unix socket beside it; a second start finds the lock taken, asks the first to show
// its window, and ends. Both files live in $XDG_RUNTIME_DIR when it is the user's own and
// nobody else may write there (else in the data folder), named after the data folder, so
// programs of other data folders never meet. The socket is the user's alone (0600), and
// each client has a short time to ask: a client that says nothing keeps nobody out.

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace wanolog {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class InstanceRole {
        First,  // the lock is ours: run, and answer later starts (Listen)
        Second, // another program holds it: AskShow, then end
        Alone,  // no lock could be had (Error() says why): run without the guard
    };

    // Takes the lock; needs no application object, so a second start ends before it
    // would open the display.
    explicit SingleInstance(const QString& dataFolder, QObject* parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    InstanceRole Role() const { return role; }
    QString Error() const { return errorText; }
    QString LockPath() const { return lockPath; }
    QString SocketPath() const { return socketPath; }

    // Second start: asks the first to show its main window; true once it said it would.
    // Blocks for at most timeoutMs.
    bool AskShow(int timeoutMs);

    // What main does with the role: -1 to run on (a lock that could not be had is told on
    // standard error); for a second start the exit status once it has asked the first to
    // show its window: 0, or 1 (and a message) when the first did not answer in timeoutMs.
    int SecondStartExit(int timeoutMs);

    // Second start: the first one's status line (StatusLine); empty when it has none or
    // did not answer in timeoutMs.
    QByteArray AskStatus(int timeoutMs);
    // First start: what a status request is answered with, one line.
    std::function<QByteArray()> StatusLine;

    // The process id the first start wrote into the lock file; 0 when unknown.
    qint64 HolderPid() const;

    // First start: answers the requests of later starts from the event loop.
    void Listen();

signals:
    // A later start asked for the main window.
    void ShowRequested();

private:
    struct Client {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        QByteArray buffer;
        qint64 deadline = 0; // monotonic ms by which its request must be in
    };
    QByteArray Ask(const char* request, int timeoutMs);
    void Accept();
    void Read(int fd);
    void Drop(int fd);
    void ArmExpiry();
    void DropExpired();

    InstanceRole role = InstanceRole::Alone;
    QString errorText;
    QString lockPath;
    QString socketPath;
    int lockFd = -1;
    int listenFd = -1;
    QSocketNotifier* listenNotifier = nullptr;
    QTimer* expiry = nullptr; // drops clients that sent no request in time
    std::vector<Client> clients;
};

} // namespace wanolog
