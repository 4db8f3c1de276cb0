// The desktop's notifications: the texts of an event, and the calls a notification server
// gets, with a fake server on a private bus (a dbus-daemon of the test's own): replacement
// of our previous notification, the "Open history" action where the server offers
// actions, markup escaped where the server reads it, and a missing server or bus told once.

#include "platform/desktop/DesktopNotifier.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace wanolog;

// Lets a HistoryRecord be a column of test data and be read with QFETCH. The macro has to stand
// outside any namespace and before the first such use.
Q_DECLARE_METATYPE(wanolog::HistoryRecord)

namespace {

constexpr TDateTime kMarch1 = 46082.0; // 1 March 2026 00:00
constexpr TDateTime kMarch3 = 46084.0; // 3 March 2026 00:00
// 61 minutes, so a length of time in the texts shows both hours and minutes that are not zero.
constexpr TDateTime kHourAndMin = 3660.0 / 86400.0;

// One Notify call as the server got it.
struct NotifyCall {
    // Notify() below fills these fields by position from a braced list, so their order must stay
    // that of its parameters.
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

// org.freedesktop.Notifications as a server offers it, recording what it is asked.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Leaves out body-markup, so by default a body is expected to arrive unescaped. A test changes
    // the list before it makes its notifier.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    QList<NotifyCall> calls;
    // Raised before use, so the first new notification gets 41. An id of 0 is never given out,
    // because in a call it means that nothing is replaced.
    uint nextId = 40;

public slots:
    // The slots are exported under the interface named in the class info, and their parameter
    // types form the D-Bus signature. Notify() is susssasa{sv}i; with another type in its list a
    // client's call would no longer find it.
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, timeout});
        // A replacement keeps the id it was asked to replace, as a real server does, so the id the
        // notifier remembers stays valid through any number of replacements.
        return replacesId != 0 ? replacesId : ++nextId;
    }
};

// Plain literals: moc does not read raw strings.
const char kBusConfig[] =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:path=@BUS@</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// A bus of the test's own: no service files, so nothing is started on demand.
class PrivateBus {
public:
    // Reports no error itself: whatever goes wrong, it returns early with the address empty, and
    // Up() then gives false.
    PrivateBus() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return;
        const QString socket = dir.filePath(QStringLiteral("bus"));
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write(QByteArray(kBusConfig).replace("@BUS@", socket.toUtf8()));
        config.close();
        // Without a fork the daemon stays the process that QProcess started, so the destructor can
        // stop it. It prints its address to standard output, where the constructor reads it.
        daemon.start(program, {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                               QStringLiteral("--config-file=") + config.fileName()});
        // The daemon prints its address when it is ready, so waiting for output also waits for the
        // bus. Each wait ends after five seconds.
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
            return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        // Qt keeps a named connection until it is told to drop it, so both ends are closed by name
        // before their daemon is stopped.
        for (const QString& name : names)
            QDBusConnection::disconnectFromBus(name);
        daemon.terminate();
        daemon.waitForFinished(3000);
    }
    bool Up() const { return !address.isEmpty(); }
    QDBusConnection Connect(const QString& name) {
        // The destructor closes just the connections listed here, so each one must be opened
        // through this method.
        names << name;
        return QDBusConnection::connectToBus(address, name);
    }

private:
    // Members are destroyed in reverse order, so the directory with the socket and the
    // configuration outlasts the process that uses them.
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    QStringList names;
};

HistoryRecord Record(HistoryKind kind, TDateTime when, const QString& detail,
                     const QString& cause) {
    return HistoryRecord::Create(kind, when, detail, cause);
}

} // namespace

// Runs a DesktopNotifier against a fake server over a real bus. init() makes a fresh bus for every
// row, with one connection for the fake and one for the notifier, and cleanup() takes it down. A
// test that wants a server registers the fake itself, object first and service name second;
// noServer() leaves that out. Calls and answers move only while the event loop runs, so the tests
// wait with the QTRY macros.
class TestDesktopNotifier : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void texts_data();
    void texts();
    void showsThenReplaces();
    void actionsAndMarkup_data();
    void actionsAndMarkup();
    void showWhileOneIsOnItsWay();
    void openHistoryOfOurLatestOnly_data();
    void openHistoryOfOurLatestOnly();
    void prefixFollowsThePrefixBefore();
    void addressBeforeWithoutItsSince();
    void noServer();
    void noBus();

private:
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeNotifications> fake;
    // QDBusConnection has no default constructor. An empty name gives an unconnected one, which
    // holds the place until init() assigns the real one.
    QDBusConnection server{QString()};
    QDBusConnection client{QString()};
    int round = 0;
};

void TestDesktopNotifier::initTestCase() {
    // Dates in the expected texts, and in the settings that later tests write, follow the default
    // locale. Without this the result would depend on the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TestDesktopNotifier::init() {
    bus = std::make_unique<PrivateBus>();
    // Skips the row when the bus gave no address, so a machine without the daemon does not count
    // as a failure.
    if (!bus->Up())
        QSKIP("dbus-daemon is not installed (scripts/deps.sh test)");
    // Gives each row connection names of its own, so none can be handed a connection that belongs
    // to an earlier row's bus.
    ++round;
    server = bus->Connect(QStringLiteral("server%1").arg(round));
    client = bus->Connect(QStringLiteral("client%1").arg(round));
    QVERIFY(server.isConnected());
    QVERIFY(client.isConnected());
    fake = std::make_unique<FakeNotifications>();
}

void TestDesktopNotifier::cleanup() {
    // The fake goes first, while the connection it is registered on is still open; then the bus
    // closes both connections and stops its daemon.
    fake.reset();
    bus.reset();
}

void TestDesktopNotifier::texts_data() {
    QTest::addColumn<HistoryRecord>("record");
    QTest::addColumn<QString>("previous");
    // When the previous address came into use, as a day count; 0 means that this is not known.
    QTest::addColumn<double>("previousSince");
    QTest::addColumn<QString>("renamed"); // the kind's name from the settings; empty: built-in
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    const QString interval = QStringLiteral("Check by interval");
    // From 1 March 00:00 to 3 March 01:01 is 48 hours and 61 minutes, hence 49h1m. Days are not
    // split off.
    QTest::newRow("new, previous known")
        << Record(HistoryKind::NewAddress, kMarch3 + kHourAndMin, "198.51.100.1", interval)
        << "203.0.113.7" << kMarch1 << QString() << "New IP 198.51.100.1"
        << "Before: 203.0.113.7 for 49h1m\nCheck by interval";
    // The all-zero address stands for no address yet, so the body has no line about the one before
    // and starts with the cause.
    QTest::newRow("new, first address ever")
        << Record(HistoryKind::NewAddress, kMarch3, "198.51.100.1", "Startup check") << "0.0.0.0"
        << 0.0 << QString() << "New IP 198.51.100.1"
        << "Startup check";
    // The address before is known but not its start, so it is named without a length of time.
    QTest::newRow("new, since when unknown")
        << Record(HistoryKind::NewAddress, kMarch3, "203.0.113.7", "Startup check")
        << "198.51.100.1" << 0.0 << QString() << "New IP 203.0.113.7"
        << "Before: 198.51.100.1\nStartup check";
    // The start lies two days after the record, as after a clock was set back. The length would be
    // negative, so it is left out in the same way.
    QTest::newRow("new, since after the record")
        << Record(HistoryKind::NewAddress, kMarch1, "203.0.113.7", "Startup check")
        << "198.51.100.1" << kMarch3 << QString() << "New IP 203.0.113.7"
        << "Before: 198.51.100.1\nStartup check";
    // The name from the settings replaces only the words in front of the address; the rest of the
    // text keeps its built-in wording.
    QTest::newRow("new, renamed") << Record(HistoryKind::NewAddress, kMarch1 + kHourAndMin,
                                            "198.51.100.1", "Manual check")
                                  << "203.0.113.7" << kMarch1 << "Neue Adresse"
                                  << "Neue Adresse 198.51.100.1"
                                  << "Before: 203.0.113.7 for 1h1m\nManual check";
    // The detail of this kind is a length of time, not an address. The date in the body is the
    // record's own, noon on 1 March, and not the start passed along with it, which is midnight.
    QTest::newRow("constant") << Record(HistoryKind::ConstantAddress, kMarch1 + 0.5, "96h0m",
                                        interval)
                              << "198.51.100.1" << kMarch1 << QString() << "IP fix for 96h0m"
                              << "198.51.100.1 since 3/1/2026 12:00:00 PM\nCheck by interval";
}

void TestDesktopNotifier::texts() {
    QFETCH(HistoryRecord, record);
    QFETCH(QString, previous);
    QFETCH(double, previousSince);
    QFETCH(QString, renamed);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    HistoryKindNames names = DefaultHistoryKindNames();
    if (!renamed.isEmpty())
        names[record.kind] = renamed;
    // For a constant address the current one is the one that stayed.
    const NotificationText text = EventNotificationText(record, previous, previousSince,
                                                        QStringLiteral("198.51.100.1"), names);
    QCOMPARE(text.summary, summary);
    QCOMPARE(text.body, body);
}

void TestDesktopNotifier::showsThenReplaces() {
    QVERIFY(
        server.registerObject(DesktopNotifier::kPath, fake.get(), QDBusConnection::ExportAllSlots));
    // The name is taken after the object is in place, so a call that finds the service also finds
    // the object.
    QVERIFY(server.registerService(DesktopNotifier::kService));
    DesktopNotifier notifier(client);
    QStringList failures;
    notifier.OnFailed = [&](const QString& reason) { failures << reason; };

    notifier.Show({QStringLiteral("New IP 198.51.100.1"), QStringLiteral("Manual check")});
    // The fake lives in the test's own thread and can take the call only while the event loop
    // runs, which this macro sees to while it waits.
    QTRY_COMPARE(fake->calls.size(), 1);
    const NotifyCall first = fake->calls.at(0);
    QCOMPARE(first.appName, QStringLiteral("Wanolog"));
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(first.appIcon, QStringLiteral("wanolog"));
    QCOMPARE(first.summary, QStringLiteral("New IP 198.51.100.1"));
    QCOMPARE(first.body, QStringLiteral("Manual check"));
    // Actions are a flat list of pairs, a key and then its label. The key is what comes back when
    // the user chooses the action.
    QCOMPARE(first.actions, QStringList({"open-history", "Open history"}));
    QCOMPARE(first.hints.value("desktop-entry").toString(), QStringLiteral("wanolog"));
    // -1 leaves it to the server how long the notification is shown.
    QCOMPARE(first.timeout, -1);
    // The id arrives with the server's answer, later than the call itself. Waiting for it here
    // makes the second event a plain replacement and not one that has to queue.
    QTRY_COMPARE(notifier.LastId(), 41u);

    notifier.Show({QStringLiteral("New IP 198.51.100.2"), QStringLiteral("Check by interval")});
    QTRY_COMPARE(fake->calls.size(), 2);
    QCOMPARE(fake->calls.at(1).replacesId, 41u);
    QCOMPARE(fake->calls.at(1).summary, QStringLiteral("New IP 198.51.100.2"));
    QTRY_COMPARE(notifier.LastId(), 41u);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('|')));
}

void TestDesktopNotifier::actionsAndMarkup_data() {
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("body");
    const QString plain = QStringLiteral("Before: <b>&1</b>");
    QTest::newRow("actions, plain body")
        << QStringList{"actions", "body"} << QStringList{"open-history", "Open history"} << plain;
    QTest::newRow("no actions") << QStringList{"body"} << QStringList() << plain;
    // The ampersand is escaped as well as the angle brackets, and each just once; escaping it
    // after the brackets would spoil their entities.
    QTest::newRow("markup read") << QStringList{"body", "body-markup"} << QStringList()
                                 << "Before: &lt;b&gt;&amp;1&lt;/b&gt;";
}

void TestDesktopNotifier::actionsAndMarkup() {
    QFETCH(QStringList, capabilities);
    QFETCH(QStringList, actions);
    QFETCH(QString, body);
    // Set before the notifier exists, so it cannot have asked for the earlier list.
    fake->capabilities = capabilities;
    QVERIFY(
        server.registerObject(DesktopNotifier::kPath, fake.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(DesktopNotifier::kService));
    DesktopNotifier notifier(client);
    notifier.Show({QStringLiteral("New IP <x>"), QStringLiteral("Before: <b>&1</b>")});
    QTRY_COMPARE(fake->calls.size(), 1);
    QCOMPARE(fake->calls.at(0).actions, actions);
    QCOMPARE(fake->calls.at(0).body, body);
    // The summary is never markup.
    QCOMPARE(fake->calls.at(0).summary, QStringLiteral("New IP <x>"));
}

// Events faster than the server answers: the second must wait for the first one's id, or
// it would make a notification of its own; of those that waited only the newest is sent.
void TestDesktopNotifier::showWhileOneIsOnItsWay() {
    QVERIFY(
        server.registerObject(DesktopNotifier::kPath, fake.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(DesktopNotifier::kService));
    DesktopNotifier notifier(client);
    // The event loop does not run between these three calls, so the first cannot have been
    // answered when the others are made.
    notifier.Show({QStringLiteral("one"), QString()});
    notifier.Show({QStringLiteral("two"), QString()});
    notifier.Show({QStringLiteral("three"), QString()});
    QTRY_COMPARE(fake->calls.size(), 2);
    // The count is already right at this point; the pause gives a third call the time to turn up
    // if one was sent.
    QTest::qWait(200);
    QCOMPARE(fake->calls.size(), 2);
    QCOMPARE(fake->calls.at(0).summary, QStringLiteral("one"));
    QCOMPARE(fake->calls.at(0).replacesId, 0u);
    QCOMPARE(fake->calls.at(1).summary, QStringLiteral("three"));
    QCOMPARE(fake->calls.at(1).replacesId, 41u);
}

void TestDesktopNotifier::openHistoryOfOurLatestOnly_data() {
    QTest::addColumn<int>("idOffset"); // from our latest id
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("opened");
    // Only the first row matches in both the id and the action key; each of the others is wrong in
    // one of them, so both have to be compared.
    QTest::newRow("ours") << 0 << "open-history" << true;
    QTest::newRow("another notification") << 1 << "open-history" << false;
    QTest::newRow("the default action") << 0 << "default" << false;
}

void TestDesktopNotifier::openHistoryOfOurLatestOnly() {
    QFETCH(int, idOffset);
    QFETCH(QString, action);
    QFETCH(bool, opened);
    QVERIFY(
        server.registerObject(DesktopNotifier::kPath, fake.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(DesktopNotifier::kService));
    DesktopNotifier notifier(client);
    int opens = 0;
    notifier.OnOpenHistory = [&] { ++opens; };
    notifier.Show({QStringLiteral("New IP 198.51.100.1"), QString()});
    // The offsets in the rows count from this id, so it must have arrived before the signal is
    // built.
    QTRY_VERIFY(notifier.LastId() != 0);

    // As the server tells every client of a choice; a second signal after it shows that
    // the first one has been delivered by then.
    QDBusMessage signal = QDBusMessage::createSignal(
        DesktopNotifier::kPath, DesktopNotifier::kService, QStringLiteral("ActionInvoked"));
    // The cast keeps the argument an unsigned 32-bit number on the bus, the type this signal has
    // for its id.
    signal << uint(notifier.LastId() + idOffset) << action;
    QVERIFY(server.send(signal));
    QDBusMessage mark = QDBusMessage::createSignal(
        DesktopNotifier::kPath, DesktopNotifier::kService, QStringLiteral("ActionInvoked"));
    mark << notifier.LastId() << QStringLiteral("open-history");
    QVERIFY(server.send(mark));
    // The second signal is always a valid choice and opens once. The total is therefore 2 when the
    // first one counted too, and 1 when it was ignored.
    QTRY_COMPARE(opens, opened ? 2 : 1);
    QTest::qWait(100);
    QCOMPARE(opens, opened ? 2 : 1);
}

void TestDesktopNotifier::noServer() {
    // The bus runs, but nobody owns the service name and nothing can be started for it, so the bus
    // itself answers the call with an error.
    DesktopNotifier notifier(client);
    QStringList failures;
    notifier.OnFailed = [&](const QString& reason) { failures << reason; };
    notifier.Show({QStringLiteral("New IP 198.51.100.1"), QString()});
    QTRY_COMPARE(failures.size(), 1);
    QVERIFY2(failures.at(0).contains(DesktopNotifier::kService), qPrintable(failures.at(0)));
    // A failed call leaves no id behind, so the next event does not ask to replace a notification
    // that never existed.
    QCOMPARE(notifier.LastId(), 0u);
    // The next event tries again, and is told again.
    notifier.Show({QStringLiteral("New IP 198.51.100.2"), QString()});
    QTRY_COMPARE(failures.size(), 2);
    // Leaves time for a report too many, as each failed event may be told just once.
    QTest::qWait(100);
    QCOMPARE(failures.size(), 2);
}

void TestDesktopNotifier::noBus() {
    // No connection was ever opened under this name, so Qt gives one that is not connected.
    DesktopNotifier notifier(QDBusConnection(QStringLiteral("never connected")));
    QStringList failures;
    notifier.OnFailed = [&](const QString& reason) { failures << reason; };
    notifier.Show({QStringLiteral("New IP 198.51.100.1"), QString()});
    // Compared without waiting: with no bus there is no answer to come, so the failure is told
    // before Show() returns.
    QCOMPARE(failures, QStringList{QStringLiteral("no D-Bus session bus")});
}

// The window's notification of a new IPv6 prefix names the prefix before it, and the
// address's next notification still names the address before it.
void TestDesktopNotifier::prefixFollowsThePrefixBefore() {
    QVERIFY(
        server.registerObject(DesktopNotifier::kPath, fake.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(DesktopNotifier::kService));
    test::LoopbackHttpServer v6(QHostAddress::LocalHostIPv6);
    QVERIFY(v6.isListening());
    // The server answers with a whole address, while the notification names the /64 prefix, its
    // first 64 bits.
    v6.reply(QStringLiteral("/ip"), 200, "2001:db8:1:3::1");
    const Moment now = MomentOf(kMarch3);
    // The address and the prefix get different start times, two days and half a day before the
    // fixture's moment. A mix-up of the two would show as 12h0m in place of 48h0m, or the other
    // way round.
    const QByteArray ini =
        "[General]\r\nIpAddress=203.0.113.7\r\nChangedLast=" + DateTimeToStr(kMarch1).toLatin1() +
        "\r\nRunLast=" + DateTimeToStr(kMarch3).toLatin1() +
        "\r\nIpv6Prefix=2001:db8:1:2::/64\r\nIpv6ChangedLast=" +
        DateTimeToStr(kMarch3 - 0.5).toLatin1() +
        "\r\nIpEchoUrl6=" + v6.url(QStringLiteral("/ip")).toLatin1() +
        "\r\n[Check]\r\nWatchIpv6=1\r\n[Action]\r\nIpNewMessage=0\r\n"
        "IpNewNotify=1\r\n";
    // The fixture gets the notifier's end of the bus, so what the window shows arrives at the
    // fake.
    test::MainFixture f(ini, now, &client);
    MainWindow& fm = *f.fm;

    fm.engine->CheckNow();
    QTRY_COMPARE(fake->calls.size(), 1);
    QCOMPARE(fake->calls[0].summary, QStringLiteral("New IP 2001:db8:1:3::/64"));
    QCOMPARE(fake->calls[0].body,
             QStringLiteral("Before: 2001:db8:1:2::/64 for 12h0m\nManual check"));

    // A new address after it is told against the address, not the prefix.
    QCOMPARE(fm.engine->State().changedLast, MomentOf(kMarch1));
    // Neither time of the address may have moved with the new prefix; the length in the second
    // notification depends on that.
    QCOMPARE(fm.engine->State().runLast, now);
    // Makes the event without asking a server. It counts from 1 March to 3 March, which gives
    // 48h0m, and its cause is written as Test.
    fm.engine->SimulateNewAddress(QStringLiteral("198.51.100.1"));
    QTRY_COMPARE(fake->calls.size(), 2);
    QCOMPARE(fake->calls[1].body, QStringLiteral("Before: 203.0.113.7 for 48h0m\nTest"));
}

// A file that knows the address but not since when (written by hand, or from before the
// key): the window's notification of a new address still names the address before it.
void TestDesktopNotifier::addressBeforeWithoutItsSince() {
    QVERIFY(
        server.registerObject(DesktopNotifier::kPath, fake.get(), QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(DesktopNotifier::kService));
    // Answers with an address other than the one in the settings, so the check finds a change.
    test::LoopbackHttpServer echo;
    QVERIFY(echo.isListening());
    echo.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    const QByteArray ini = "[General]\r\nIpAddress=198.51.100.1\r\nIpEchoUrl=" +
                           echo.url(QStringLiteral("/ip")).toLatin1() +
                           "\r\n[Action]\r\nIpNewMessage=0\r\nIpNewNotify=1\r\n";
    test::MainFixture f(ini, MomentOf(kMarch3), &client);
    MainWindow& fm = *f.fm;
    // Makes sure the settings were read as meant: the start is unknown, and nothing has filled it
    // in before the check.
    QCOMPARE(fm.engine->State().changedLast, kNever);

    fm.engine->CheckNow();
    QTRY_COMPARE(fake->calls.size(), 1);
    QCOMPARE(fake->calls[0].summary, QStringLiteral("New IP 203.0.113.7"));
    // The body names the address before but gives no length, the same form that texts() expects
    // for an unknown start.
    QCOMPARE(fake->calls[0].body, QStringLiteral("Before: 198.51.100.1\nManual check"));
}

// Two of the tests make a MainWindow, so a full GUI application is needed here.
QTEST_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
