#pragma once
// One program per data folder. The first start holds a lock that the kernel drops with the
// process (flock on a file), so a crashed instance never blocks the next start, and listens
// on a Unix socket beside it; a second start finds the lock taken, asks the first to show
// its window, and ends. Both files live in $XDG_RUNTIME_DIR when it is the user's own and
// nobody else may write there (else in the data folder), named after the data folder, so
// programs of other data folders never meet. The socket is the user's alone (0600), and
// each client has a short time to ask: a client that says nothing keeps nobody out.
// The data folder is where every watcher without a runtime folder of its own keeps them (the
// system service, a job from cron, another user): a lock held there is the folder's watcher,
// whoever's it is, so a start that keeps its own in the runtime folder looks there too.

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

    // Where a watcher of the folder keeps its lock and socket.
    struct Place {
        QString lockPath;
        QString socketPath;
    };
    // The user's private runtime folder (when there is one), then the data folder.
    static std::vector<Place> Places(const QString& dataFolder);

    // What a lock file tells of its holder. Nothing is created, written or kept locked:
    // the lock is only tried, shared, and let go at once.
    struct Holder {
        enum class Kind {
            None,       // no lock file, or nobody holds it
            Held,       // a running watcher holds it
            Unreadable, // another user's, which we may not open: nobody can tell
        };
        Kind kind = Kind::None;
        qint64 pid = 0;     // the holder's process id from the lock file; 0 when unknown
        unsigned owner = 0; // the lock file's owner, for Held and Unreadable
        Place place;
    };
    static Holder FindHolder(const Place& place);

    // The status line of the watcher listening at socketPath; empty when none answers within
    // timeoutMs. One connection attempt, or, with waitForListen, attempts until the time is
    // up while nobody listens yet. connected (when given) tells whether a connection was made.
    static QByteArray AskStatusAt(const QString& socketPath, int timeoutMs, bool waitForListen,
                                  bool* connected = nullptr);

    // A user's name for messages: the login name, else the number.
    static QString UserName(unsigned uid);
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
    // Second start: the owner of the first one's lock file (another user's watcher, found in
    // the data folder, or our own).
    unsigned HolderUid() const { return holderUid; }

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
    // The steps of taking the lock. A watcher of the data folder met there: a second start.
    bool MeetFolderWatcher(const std::vector<Place>& places);
    // The lock at lockPath: true when it is ours; else the role (Second) or the error says why.
    bool TakeLock();
    void WritePid();
    // The socket later starts ask at; a failure leaves the error and no socket.
    void OpenSocket();
    QByteArray Ask(const char* request, int timeoutMs);
    static QByteArray AskAt(const QString& socketPath, const char* request, int timeoutMs,
                            bool waitForListen, bool* connected);
    void Accept();
    void Read(int fd);
    void Drop(int fd);
    void ArmExpiry();
    void DropExpired();

    InstanceRole role = InstanceRole::Alone;
    QString errorText;
    QString lockPath;
    QString socketPath;
    unsigned holderUid = 0;
    int lockFd = -1;
    int listenFd = -1;
    QSocketNotifier* listenNotifier = nullptr;
    QTimer* expiry = nullptr; // drops clients that sent no request in time
    std::vector<Client> clients;
};

} // namespace wanolog
