// The service's own side of systemd's notify and journal protocols, against datagram
// sockets of the test's own: the journal's native form of an entry (binary-safe where a
// value holds a newline), an entry too large for one datagram passed as a sealed memory file,
// notify datagrams to a path and to an abstract name, and when the watchdog is this process's.
#include "service/Systemd.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

using namespace wanolog;

namespace {

// A bound datagram socket; name is a path or '@' and an abstract name.
int Listen(const QByteArray& name) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    if (name.startsWith('@'))
        address.sun_path[0] = '\0';
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(name.size()));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
        return -1;
    return fd;
}

struct Datagram {
    QByteArray payload;
    std::vector<int> fds;
};

// The next datagram waiting on fd (never blocks: false when none is there).
bool Receive(int fd, Datagram& got) {
    std::vector<char> buffer(1 << 20);
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0)
        return false;
    got.payload = QByteArray(buffer.data(), n);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                got.fds.push_back(passed);
            }
        }
    }
    return true;
}

QByteArray ReadAll(int fd) {
    QByteArray all;
    char chunk[65536];
    ssize_t n;
    while ((n = ::pread(fd, chunk, sizeof chunk, all.size())) > 0)
        all.append(chunk, n);
    return all;
}

QByteArray Le64(quint64 v) {
    QByteArray b;
    for (int i = 0; i < 8; ++i, v >>= 8)
        b.append(char(v & 0xff));
    return b;
}

} // namespace

class TestSystemdWire : public QObject {
    Q_OBJECT

private slots:
    void entryForm_data() {
        QTest::addColumn<QList<QByteArray>>("items");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain fields") << QList<QByteArray>{"MESSAGE=New IP: 203.0.113.9",
                                                           "PRIORITY=5", "WANOLOG_CHECK="}
                                      << QByteArray("MESSAGE=New IP: 203.0.113.9\nPRIORITY=5\n"
                                                    "WANOLOG_CHECK=\n");
        QTest::newRow("an equals sign in the value")
            << QList<QByteArray>{"MESSAGE=a=b"} << QByteArray("MESSAGE=a=b\n");
        QTest::newRow("a newline in the value")
            << QList<QByteArray>{"PRIORITY=6", "MESSAGE=two\nlines"}
            << QByteArray("PRIORITY=6\nMESSAGE\n") + Le64(9) + QByteArray("two\nlines\n");
        QTest::newRow("a value that is a newline")
            << QList<QByteArray>{"MESSAGE=\n"} << QByteArray("MESSAGE\n") + Le64(1) + "\n\n";
    }
    void entryForm() {
        QFETCH(QList<QByteArray>, items);
        QFETCH(QByteArray, expected);
        std::vector<iovec> iov;
        for (QByteArray& item : items)
            iov.push_back({item.data(), size_t(item.size())});
        QCOMPARE(systemd::JournalEntry(iov.data(), int(iov.size())), expected);
    }

    void entryAsDatagram() {
        QTemporaryDir dir;
        const QByteArray path = dir.filePath(QStringLiteral("socket")).toLocal8Bit();
        const int fd = Listen(path);
        QVERIFY(fd >= 0);
        const QByteArray entry = "MESSAGE=Watching data\nPRIORITY=6\n";
        QVERIFY(systemd::SendJournalEntry(path.constData(), entry));
        Datagram got;
        QVERIFY(Receive(fd, got));
        QCOMPARE(got.payload, entry);
        QVERIFY(got.fds.empty());
        ::close(fd);
    }

    // Larger than the socket's send buffer takes: an empty datagram with one sealed memfd.
    void entryTooLargeForADatagram() {
        QTemporaryDir dir;
        const QByteArray path = dir.filePath(QStringLiteral("socket")).toLocal8Bit();
        const int fd = Listen(path);
        QVERIFY(fd >= 0);
        int sendBuffer = 0;
        socklen_t size = sizeof sendBuffer;
        const int probe = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        QVERIFY(::getsockopt(probe, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &size) == 0);
        ::close(probe);
        const QByteArray entry =
            "MESSAGE=" + QByteArray(sendBuffer + (1 << 20), 'x') + "\nPRIORITY=4\n";
        QVERIFY(systemd::SendJournalEntry(path.constData(), entry));
        Datagram got;
        QVERIFY(Receive(fd, got));
        QCOMPARE(got.payload.size(), 0);
        QCOMPARE(got.fds.size(), size_t(1));
        const int seals = ::fcntl(got.fds[0], F_GET_SEALS);
        QCOMPARE(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL),
                 F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
        QVERIFY(ReadAll(got.fds[0]) == entry);
        ::close(got.fds[0]);
        ::close(fd);
    }

    // Against the real journal where the e2e script names its socket (skipped elsewhere): an
    // entry too large for one datagram, with a value that holds newlines, for the script to
    // read back.
    void largeEntryToJournal() {
        const QByteArray socket = qgetenv("WANOLOG_TEST_JOURNAL_SOCKET");
        if (socket.isEmpty())
            QSKIP("no journal named (WANOLOG_TEST_JOURNAL_SOCKET)");
        QList<QByteArray> items{"MESSAGE=" + QByteArray(300000, 'b'), "PRIORITY=6",
                                "SYSLOG_IDENTIFIER=wanologd", "WANOLOG_EVENT=large",
                                "WANOLOG_TEXT=two\nlines\n"};
        std::vector<iovec> iov;
        for (QByteArray& item : items)
            iov.push_back({item.data(), size_t(item.size())});
        QVERIFY(systemd::SendJournalEntry(socket.constData(),
                                          systemd::JournalEntry(iov.data(), int(iov.size()))));
    }

    void journalGone() {
        QTemporaryDir dir;
        const QByteArray path = dir.filePath(QStringLiteral("none")).toLocal8Bit();
        QVERIFY(!systemd::SendJournalEntry(path.constData(), "MESSAGE=x\n"));
    }

    void notifyTo_data() {
        QTest::addColumn<bool>("abstract");
        QTest::newRow("a path") << false;
        QTest::newRow("an abstract name") << true;
    }
    void notifyTo() {
        QFETCH(bool, abstract);
        QTemporaryDir dir;
        const QByteArray name =
            abstract ? "@wanolog-test-notify-" + QByteArray::number(::getpid())
                     : dir.filePath(QStringLiteral("notify")).toLocal8Bit();
        const int fd = Listen(name);
        QVERIFY(fd >= 0);
        qputenv("NOTIFY_SOCKET", name);
        systemd::Notify("READY=1\nSTATUS=Watching data");
        systemd::Notify("WATCHDOG=1");
        qunsetenv("NOTIFY_SOCKET");
        systemd::Notify("STOPPING=1"); // nobody listens: nothing sent
        Datagram first, second, third;
        QVERIFY(Receive(fd, first));
        QCOMPARE(first.payload, QByteArray("READY=1\nSTATUS=Watching data"));
        QVERIFY(Receive(fd, second));
        QCOMPARE(second.payload, QByteArray("WATCHDOG=1"));
        QVERIFY(!Receive(fd, third));
        ::close(fd);
    }

    void watchdog_data() {
        QTest::addColumn<QByteArray>("notify");
        QTest::addColumn<QByteArray>("usec");
        QTest::addColumn<QByteArray>("pid"); // "self" for this process's, "-" for unset
        QTest::addColumn<bool>("enabled");
        QTest::newRow("no pid named") << QByteArray("@n") << QByteArray("2000000")
                                      << QByteArray("-") << true;
        QTest::newRow("this process") << QByteArray("@n") << QByteArray("2000000")
                                      << QByteArray("self") << true;
        QTest::newRow("another process") << QByteArray("@n") << QByteArray("2000000")
                                         << QByteArray("1") << false;
        QTest::newRow("a pid that is no number") << QByteArray("@n") << QByteArray("2000000")
                                                 << QByteArray("x1") << false;
        QTest::newRow("no time") << QByteArray("@n") << QByteArray() << QByteArray("-") << false;
        QTest::newRow("zero time") << QByteArray("@n") << QByteArray("0") << QByteArray("-")
                                   << false;
        QTest::newRow("a time that is no number") << QByteArray("@n") << QByteArray("2s")
                                                  << QByteArray("-") << false;
        QTest::newRow("no notify socket") << QByteArray() << QByteArray("2000000")
                                          << QByteArray("-") << false;
    }
    void watchdog() {
        QFETCH(QByteArray, notify);
        QFETCH(QByteArray, usec);
        QFETCH(QByteArray, pid);
        QFETCH(bool, enabled);
        auto set = [](const char* name, const QByteArray& value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("NOTIFY_SOCKET", notify);
        set("WATCHDOG_USEC", usec);
        set("WATCHDOG_PID", pid == "-" ? QByteArray()
                            : pid == "self" ? QByteArray::number(::getpid())
                                            : pid);
        uint64_t got = 1;
        QCOMPARE(systemd::WatchdogUsec(got), enabled);
        QCOMPARE(got, enabled ? uint64_t(2000000) : uint64_t(0));
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"})
            qunsetenv(name);
    }
};

QTEST_GUILESS_MAIN(TestSystemdWire)
#include "tst_systemdwire.moc"
