// One program per data folder: the lock, the request of a second start, leftovers of a
// crash, and what the first start takes from a stranger on its socket.
#include "platform/core/DataFolder.h"
#include "platform/core/SingleInstance.h"
#include "support/EnvGuard.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wanolog;
using wanolog::test::EnvGuard;

namespace {

// Asks from another thread, as a second program would, while this one's event loop runs.
bool AskWhileLoopRunsF(SingleInstance& second, int timeoutMs) {
    std::atomic<int> result{-1};
    std::thread asker([&] { result = second.AskShow(timeoutMs) ? 1 : 0; });
    QDeadlineTimer deadline(timeoutMs + 2000);
    while (result == -1 && !deadline.hasExpired())
        QTest::qWait(10);
    asker.join();
    return result == 1;
}

// Connects to the socket and sends bytes; the connection's file descriptor.
int SendRawF(const QString& path, const QByteArray& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    std::memcpy(addr.sun_path, p.constData(), std::size_t(p.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    (void)::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL);
    return fd;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

    QTemporaryDir xRuntime;
    std::unique_ptr<EnvGuard> xRuntimeEnv;

private slots:
    void init();
    void cleanup();
    void secondStartAsksTheFirst();
    void dataFoldersApart();
    void lockDiesWithTheProcess();
    void lockHeldForAMomentIsWaitedOut_data();
    void lockHeldForAMomentIsWaitedOut();
    void lockNotInheritedByStartedPrograms();
    void strangerRequestsIgnored_data();
    void strangerRequestsIgnored();
    void withoutRuntimeFolderInDataFolder();
    void silentClientsKeepNobodyOut_data();
    void silentClientsKeepNobodyOut();
    void socketOursAloneWhateverTheUmask();
    void runtimeFolderNotPrivate_data();
    void runtimeFolderNotPrivate();
    void watcherWithoutWindowAnswersStatusNotShow();
    void watcherInTheDataFolderIsFound();
    void anotherUsersWatcherIsTheFoldersWatcher_data();
    void anotherUsersWatcherIsTheFoldersWatcher();
    void findingTheHolderLeavesNoTrace_data();
    void findingTheHolderLeavesNoTrace();
    void dataFolderOfTheExecutable_data();
    void dataFolderOfTheExecutable();
};

void TestSingleInstance::init() {
    QVERIFY(xRuntime.isValid());
    xRuntimeEnv = std::make_unique<EnvGuard>("XDG_RUNTIME_DIR", xRuntime.path().toLocal8Bit());
}

void TestSingleInstance::cleanup() {
    xRuntimeEnv.reset();
}

void TestSingleInstance::secondStartAsksTheFirst() {
    QTemporaryDir data;
    SingleInstance first(data.path() + QStringLiteral("/wanolog/"));
    QCOMPARE(first.Role(), SingleInstance::InstanceRole::First);
    QVERIFY(first.Error().isEmpty());
    QCOMPARE(first.SecondStartExit(100), -1);
    QVERIFY(first.LockPath().startsWith(xRuntime.path() + QLatin1Char('/')));
    QSignalSpy shown(&first, &SingleInstance::ShowRequested);

    // The same folder written another way is the same folder.
    SingleInstance second(data.path() + QStringLiteral("/./wanolog"));
    QCOMPARE(second.Role(), SingleInstance::InstanceRole::Second);
    QCOMPARE(second.SocketPath(), first.SocketPath());
    // Before the first listens, nobody answers: the second gives up after its time.
    QVERIFY(!second.AskShow(300));
    first.Listen();
    QVERIFY(AskWhileLoopRunsF(second, 5000));
    QTRY_COMPARE(shown.size(), 2); // the early request waited in the queue and counts too
    QVERIFY(AskWhileLoopRunsF(second, 5000));
    QTRY_COMPARE(shown.size(), 3);
}

void TestSingleInstance::dataFoldersApart() {
    QTemporaryDir data;
    SingleInstance a(data.path() + QStringLiteral("/wanolog/"));
    SingleInstance b(data.path() + QStringLiteral("/wanolog-test/"));
    QCOMPARE(a.Role(), SingleInstance::InstanceRole::First);
    QCOMPARE(b.Role(), SingleInstance::InstanceRole::First);
    QVERIFY(a.LockPath() != b.LockPath());
    QVERIFY(a.SocketPath() != b.SocketPath());
}

void TestSingleInstance::lockDiesWithTheProcess() {
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/wanolog/");
    QString socketPath;
    {
        SingleInstance probe(folder);
        socketPath = probe.SocketPath();
    }
    // A process that takes the lock and dies without a word.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        SingleInstance held(folder);
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QVERIFY(QFileInfo(socketPath).exists()); // its socket is left behind

    SingleInstance next(folder);
    QCOMPARE(next.Role(), SingleInstance::InstanceRole::First);
    QVERIFY(next.Error().isEmpty());
    next.Listen();
    QSignalSpy shown(&next, &SingleInstance::ShowRequested);
    SingleInstance second(folder);
    QCOMPARE(second.Role(), SingleInstance::InstanceRole::Second);
    QVERIFY(AskWhileLoopRunsF(second, 5000));
    QCOMPARE(shown.size(), 1);
}

void TestSingleInstance::lockHeldForAMomentIsWaitedOut_data() {
    QTest::addColumn<QString>("held"); // how long another process holds the lock
    QTest::addColumn<bool>("first");   // the start then watches
    // As `wanologd --status` does when nobody watches.
    QTest::newRow("a moment") << "0.08" << true;
    QTest::newRow("for good") << "5" << false;
}

void TestSingleInstance::lockHeldForAMomentIsWaitedOut() {
    QFETCH(QString, held);
    QFETCH(bool, first);
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/wanolog/");
    QString lockPath;
    {
        SingleInstance probe(folder);
        lockPath = probe.LockPath();
    }
    const QString mark = data.path() + QStringLiteral("/locked");
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("-x"), lockPath, QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral(": >\"$0\"; sleep \"$1\""), mark, held});
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(mark); }, 5000));
    SingleInstance start(folder);
    QCOMPARE(start.Role(),
             first ? SingleInstance::InstanceRole::First : SingleInstance::InstanceRole::Second);
    holder.kill();
    holder.waitForFinished();
}

void TestSingleInstance::lockNotInheritedByStartedPrograms() {
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/wanolog/");
    QProcess sleeper;
    {
        SingleInstance first(folder);
        QCOMPARE(first.Role(), SingleInstance::InstanceRole::First);
        // A line the user's program runs, still running after the program has ended.
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(sleeper.waitForStarted());
    }
    SingleInstance next(folder);
    QCOMPARE(next.Role(), SingleInstance::InstanceRole::First);
    sleeper.kill();
    sleeper.waitForFinished();
}

void TestSingleInstance::strangerRequestsIgnored_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("another word") << QByteArray("quit\n");
    QTest::newRow("no line end, then closed") << QByteArray("show");
    QTest::newRow("a long line") << QByteArray(4096, 'x');
    QTest::newRow("show after junk") << QByteArray("xx show\n");
}

void TestSingleInstance::strangerRequestsIgnored() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir data;
    SingleInstance first(data.path() + QStringLiteral("/wanolog/"));
    first.Listen();
    QSignalSpy shown(&first, &SingleInstance::ShowRequested);
    const int fd = SendRawF(first.SocketPath(), bytes);
    QVERIFY(fd >= 0);
    ::shutdown(fd, SHUT_WR);
    // The first closes the connection without an answer.
    char buf[8];
    ssize_t n = -1;
    QTRY_VERIFY_WITH_TIMEOUT((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) == 0, 3000);
    ::close(fd);
    QCOMPARE(shown.size(), 0);
    // It still answers a real request.
    SingleInstance second(data.path() + QStringLiteral("/wanolog/"));
    QVERIFY(AskWhileLoopRunsF(second, 5000));
    QCOMPARE(shown.size(), 1);
}

void TestSingleInstance::withoutRuntimeFolderInDataFolder() {
    const EnvGuard none("XDG_RUNTIME_DIR", std::nullopt);
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/wanolog/");
    SingleInstance first(folder);
    QCOMPARE(first.Role(), SingleInstance::InstanceRole::First);
    QCOMPARE(QFileInfo(first.LockPath()).absolutePath() + QLatin1Char('/'), folder);
    first.Listen();
    QSignalSpy shown(&first, &SingleInstance::ShowRequested);
    SingleInstance second(folder);
    QCOMPARE(second.Role(), SingleInstance::InstanceRole::Second);
    QVERIFY(AskWhileLoopRunsF(second, 5000));
    QCOMPARE(shown.size(), 1);
}

// Clients that connect and never finish a request, as many as the first serves at once and
// more: a second start is still answered at once, and each of them is sent away in time.
void TestSingleInstance::silentClientsKeepNobodyOut_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");
    QTest::newRow("8 idle") << QByteArray() << 8;
    QTest::newRow("20 idle") << QByteArray() << 20;
    QTest::newRow("8 half requests") << QByteArray("sho") << 8;
    QTest::newRow("8 sending garbage") << QByteArray("\x01\xff garbage") << 8;
    QTest::newRow("8 sending a huge line") << QByteArray(256 * 1024, 'x') << 8;
}

void TestSingleInstance::silentClientsKeepNobodyOut() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/wanolog/");
    SingleInstance first(folder);
    first.Listen();
    QSignalSpy shown(&first, &SingleInstance::ShowRequested);
    std::vector<int> strangers;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(first.SocketPath());
        std::memcpy(addr.sun_path, p.constData(), std::size_t(p.size()));
        QVERIFY(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        // As much as the socket takes; a huge line is not read to its end.
        (void)::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL);
        strangers.push_back(fd);
        QCoreApplication::processEvents(); // the first takes it in, as its loop would
    }
    QTest::qWait(100); // the first has taken them all in

    SingleInstance second(folder);
    QCOMPARE(second.Role(), SingleInstance::InstanceRole::Second);
    QElapsedTimer took;
    took.start();
    QVERIFY(AskWhileLoopRunsF(second, 1500));
    QVERIFY2(took.elapsed() < 1500, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(shown.size(), 1);

    // None of them is kept for long: each is closed within a few seconds.
    for (const int fd : strangers) {
        char buf[16];
        // A close with bytes left unread reaches the sender as a reset.
        auto closed = [&] {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno == ECONNRESET);
        };
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 4000);
        ::close(fd);
    }
    QCOMPARE(shown.size(), 1);
}

void TestSingleInstance::socketOursAloneWhateverTheUmask() {
    QTemporaryDir data;
    const mode_t old = ::umask(0);
    SingleInstance first(data.path() + QStringLiteral("/wanolog/"));
    ::umask(old);
    QCOMPARE(first.Role(), SingleInstance::InstanceRole::First);
    QVERIFY(first.Error().isEmpty());
    for (const QString& path : {first.SocketPath(), first.LockPath()}) {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }
}

// A runtime folder another user can put files into (or owns) could hold a lock and socket
// of a stranger's making: the data folder serves instead, and a stranger's lock there in
// the runtime folder keeps nobody out.
void TestSingleInstance::runtimeFolderNotPrivate_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("foreign"); // owned by another user
    QTest::newRow("writable by all") << 0777 << false;
    QTest::newRow("writable by the group") << 0770 << false;
    QTest::newRow("sticky and writable by all, as /tmp") << 01777 << false;
    QTest::newRow("another user's") << 0755 << true;
}

void TestSingleInstance::runtimeFolderNotPrivate() {
    QFETCH(int, mode);
    QFETCH(bool, foreign);
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/wanolog/");
    // The names the lock and socket get, from a start with a private runtime folder.
    QString lockName, sockName;
    {
        SingleInstance probe(folder);
        lockName = QFileInfo(probe.LockPath()).fileName();
        sockName = QFileInfo(probe.SocketPath()).fileName();
    }
    QTemporaryDir shared;
    const QByteArray dir = QFile::encodeName(shared.path());
    QCOMPARE(::chmod(dir.constData(), mode_t(mode)), 0);
    if (foreign) {
        if (::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        QCOMPARE(::chown(dir.constData(), 65534, 65534), 0);
    }
    // A stranger's lock, held, and a socket beside it.
    const QString strangerLock = shared.path() + QLatin1Char('/') + lockName;
    const int held = ::open(QFile::encodeName(strangerLock).constData(), O_RDWR | O_CREAT, 0666);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    const EnvGuard runtime("XDG_RUNTIME_DIR", dir);

    SingleInstance first(folder);
    ::close(held);
    QCOMPARE(first.Role(), SingleInstance::InstanceRole::First);
    QVERIFY(first.Error().isEmpty());
    QCOMPARE(first.LockPath(), folder + lockName);
    QCOMPARE(first.SocketPath(), folder + sockName);
}

void TestSingleInstance::watcherWithoutWindowAnswersStatusNotShow() {
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/wanolog/");
    SingleInstance first(folder);
    QCOMPARE(first.Role(), SingleInstance::InstanceRole::First);
    QCOMPARE(first.HolderPid(), qint64(::getpid()));
    first.StatusLine = [] { return QByteArray(R"({"address":"198.51.100.1"})"); };
    first.Listen();
    SingleInstance second(folder);
    QCOMPARE(second.Role(), SingleInstance::InstanceRole::Second);
    QCOMPARE(second.HolderPid(), qint64(::getpid()));
    // Nobody there shows a window: a start of the tray program must not think it did.
    QVERIFY(!AskWhileLoopRunsF(second, 1000));
    std::atomic<bool> done{false};
    QByteArray status;
    std::thread asker([&] {
        status = second.AskStatus(3000);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
    asker.join();
    QCOMPARE(status, QByteArray(R"({"address":"198.51.100.1"})"));
}

// A watcher without a runtime folder of its own (a service, a job from cron) keeps its lock
// in the data folder: a start that has a runtime folder meets it there.
void TestSingleInstance::watcherInTheDataFolderIsFound() {
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/wanolog/");
    std::unique_ptr<SingleInstance> service;
    {
        const EnvGuard none("XDG_RUNTIME_DIR", std::nullopt);
        service = std::make_unique<SingleInstance>(folder);
    }
    QCOMPARE(service->Role(), SingleInstance::InstanceRole::First);
    service->StatusLine = [] { return QByteArray("{}"); };
    service->Listen();
    SingleInstance start(folder);
    QCOMPARE(start.Role(), SingleInstance::InstanceRole::Second);
    QCOMPARE(start.SocketPath(), service->SocketPath());
    QCOMPARE(start.HolderPid(), qint64(::getpid()));
    QCOMPARE(start.HolderUid(), unsigned(::geteuid()));
    // The places a status asks: the runtime folder's, then the data folder's.
    const auto places = SingleInstance::Places(folder);
    QCOMPARE(places.size(), std::size_t(2));
    QVERIFY(places.front().lockPath.startsWith(xRuntime.path() + QLatin1Char('/')));
    QCOMPARE(places.back().lockPath, service->LockPath());
}

// Another user's lock in the data folder, held, is that user's watcher: a start is the
// second, with or without a runtime folder of its own.
void TestSingleInstance::anotherUsersWatcherIsTheFoldersWatcher_data() {
    QTest::addColumn<bool>("runtime");
    QTest::newRow("without a runtime folder") << false;
    QTest::newRow("with a runtime folder") << true;
}

void TestSingleInstance::anotherUsersWatcherIsTheFoldersWatcher() {
    QFETCH(bool, runtime);
    if (::geteuid() != 0)
        QSKIP("only root can make a file of another user");
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/wanolog/");
    QVERIFY(QDir().mkpath(folder));
    const QString lock = SingleInstance::Places(folder).back().lockPath;
    // As the other user's watcher left it: its lock, 0600, its process id inside, held.
    const int held = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT, 0600);
    QVERIFY(held >= 0);
    QCOMPARE(::write(held, "4242\n", 5), ssize_t(5));
    QCOMPARE(::fchown(held, 65534, 65534), 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::optional<EnvGuard> none;
    if (!runtime)
        none.emplace("XDG_RUNTIME_DIR", std::nullopt);

    const SingleInstance::Holder holder = SingleInstance::FindHolder({lock, QString()});
    QCOMPARE(int(holder.kind), int(SingleInstance::Holder::Kind::Held));
    QCOMPARE(holder.pid, qint64(4242));
    QCOMPARE(holder.owner, 65534u);
    {
        SingleInstance start(folder);
        QCOMPARE(start.Role(), SingleInstance::InstanceRole::Second);
        QCOMPARE(start.LockPath(), lock);
        QCOMPARE(start.HolderPid(), qint64(4242));
        QCOMPARE(start.HolderUid(), 65534u);
    }
    // Let go, it is nobody's watcher, and still no lock of ours.
    ::close(held);
    QCOMPARE(int(SingleInstance::FindHolder({lock, QString()}).kind),
             int(SingleInstance::Holder::Kind::None));
    SingleInstance start(folder);
    QVERIFY(start.Role() != SingleInstance::InstanceRole::Second);
    QCOMPARE(QFileInfo(lock).ownerId(), 65534u);
}

// A status only looks: no lock file is made, none is changed, and the lock is not kept.
void TestSingleInstance::findingTheHolderLeavesNoTrace_data() {
    QTest::addColumn<QString>("lock"); // what is in the lock's place
    QTest::addColumn<int>("kind");
    QTest::newRow("nothing") << "" << int(SingleInstance::Holder::Kind::None);
    QTest::newRow("a lock nobody holds") << "free" << int(SingleInstance::Holder::Kind::None);
    QTest::newRow("a held lock") << "held" << int(SingleInstance::Holder::Kind::Held);
    QTest::newRow("a FIFO") << "fifo" << int(SingleInstance::Holder::Kind::None);
}

void TestSingleInstance::findingTheHolderLeavesNoTrace() {
    QFETCH(QString, lock);
    QFETCH(int, kind);
    QTemporaryDir data;
    const QString folder = data.path() + QStringLiteral("/wanolog/");
    const SingleInstance::Place place = SingleInstance::Places(folder).back();
    const QByteArray path = QFile::encodeName(place.lockPath);
    int fd = -1;
    if (!lock.isEmpty())
        QVERIFY(QDir().mkpath(folder));
    if (lock == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    } else if (!lock.isEmpty()) {
        fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "77\n", 3), ssize_t(3));
        if (lock == QLatin1String("held"))
            QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    struct stat before {};
    const bool existed = ::lstat(path.constData(), &before) == 0;

    const SingleInstance::Holder holder = SingleInstance::FindHolder(place);
    QCOMPARE(int(holder.kind), kind);
    QCOMPARE(holder.pid, kind == int(SingleInstance::Holder::Kind::Held) ? qint64(77) : qint64(0));
    struct stat after {};
    QCOMPARE(::lstat(path.constData(), &after) == 0, existed);
    if (existed) {
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    } else {
        QVERIFY(!QFileInfo::exists(folder)); // nor the folder
    }
    QVERIFY(!QFileInfo::exists(place.socketPath));
    // Not kept: a free lock can be taken at once.
    if (lock == QLatin1String("free")) {
        const int other = ::open(path.constData(), O_RDWR);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }
    if (fd >= 0)
        ::close(fd);
    // Nobody listens: no answer.
    QCOMPARE(SingleInstance::AskStatusAt(place.socketPath, 3000, false), QByteArray());
}

void TestSingleInstance::dataFolderOfTheExecutable_data() {
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << "wanolog"
                           << "/docs/wanolog/";
    QTest::newRow("extension") << "Wanolog.exe"
                               << "/docs/Wanolog/";
    QTest::newRow("two dots") << "wan.o.log"
                              << "/docs/wan.o/";
    QTest::newRow("none") << ""
                          << "/docs/wanolog/";
}

void TestSingleInstance::dataFolderOfTheExecutable() {
    QFETCH(QString, exe);
    QFETCH(QString, folder);
    QCOMPARE(DataFolder(QStringLiteral("/docs"), exe), folder);
    QCOMPARE(ExeFileName(), QStringLiteral("tst_singleinstance"));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
