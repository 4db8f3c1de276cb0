// Checks on a network change and after a wake-up: which routing messages of the kernel are
// a change, the settling wait, bursts, a running probe, the back-off, and the wake-up rule.

#include "platform/core/FetchClient.h"
#include "platform/core/NetWatch.h"
#include "support/EngineFixture.h"
#include "support/LoopbackHttpServer.h"
#include "support/NetlinkMessages.h"

#include <QtTest>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

using namespace wanolog;
using wanolog::test::EngineFixture;
using wanolog::test::LoopbackHttpServer;
using namespace wanolog::test;

namespace {

constexpr unsigned kOwnPort = 4242; // our socket's port id: replies to our own dumps
constexpr unsigned kUp = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;

// One message each; pid kOwnPort makes it a reply to our dump.
QByteArray Link(unsigned short type, int index, unsigned flags, unsigned pid = 0,
                const QByteArray& attrs = {}) {
    ifinfomsg i{};
    i.ifi_family = AF_UNSPEC;
    i.ifi_index = index;
    i.ifi_flags = flags;
    return Message(type, Aligned(Raw(&i, sizeof i)) + attrs, pid);
}

QByteArray Addr(unsigned short type, int index, const char* ip, int prefix,
                unsigned char scope = RT_SCOPE_UNIVERSE, unsigned pid = 0) {
    const QByteArray bytes = Ip(ip);
    ifaddrmsg a{};
    a.ifa_family = bytes.size() == 4 ? AF_INET : AF_INET6;
    a.ifa_prefixlen = static_cast<unsigned char>(prefix);
    a.ifa_scope = scope;
    a.ifa_index = unsigned(index);
    return Message(type, Aligned(Raw(&a, sizeof a)) + Attr(IFA_ADDRESS, bytes), pid);
}

QByteArray Done(unsigned pid = kOwnPort) {
    return Message(NLMSG_DONE, U32(0), pid);
}

// What the machine has before the watch starts: loopback (1) and eth0 (2) up, an address
// on each and a default route, all learnt from our own dumps.
QByteArray Present() {
    return Link(RTM_NEWLINK, 1, kUp | IFF_LOOPBACK, kOwnPort) +
           Link(RTM_NEWLINK, 2, kUp, kOwnPort) +
           Addr(RTM_NEWADDR, 1, "127.0.0.1", 8, RT_SCOPE_HOST, kOwnPort) +
           Addr(RTM_NEWADDR, 2, "192.0.2.10", 24, RT_SCOPE_UNIVERSE, kOwnPort) +
           Route(RTM_NEWROUTE, 2, "192.0.2.1", 0, RT_TABLE_MAIN, RTN_UNICAST, 0, kOwnPort) + Done();
}

using Steps = QList<QByteArray>;

// Whole seconds from..to, both included.
QList<int> Seconds(int from, int to) {
    QList<int> list;
    for (int s = from; s <= to; ++s)
        list << s;
    return list;
}

QByteArray EchoIni(const LoopbackHttpServer& server) {
    return "[General]\r\nIpEchoUrl=" + server.url(QStringLiteral("/ip")).toLatin1() + "\r\n";
}

QByteArray RunLine(Moment runLast) {
    return "RunLast=" + DateTimeToStr(DayCountOf(runLast)).toLocal8Bit() + "\r\n";
}

QByteArray RunIni(Moment runLast) {
    return "[General]\r\n" + RunLine(runLast);
}

// The test's echo endpoint, and a reply at `runLast` (so no interval check is owed).
QByteArray EchoAndRunIni(const LoopbackHttpServer& server, Moment runLast) {
    return EchoIni(server) + RunLine(runLast);
}

// Ends the running request as the client does, with its own session-closed event.
bool EndRequest(WatchEngine& e) {
    e.Probe().Client().Abort();
    return QTest::qWaitFor([&] { return !e.Probe().Client().Busy(); }, 5000);
}

// The running check gets `address`, then its request ends.
bool Answer(WatchEngine& e, const QByteArray& address) {
    e.Probe().OnSourceReply(address);
    return EndRequest(e) && !e.CheckRunning();
}

} // namespace

class TestNetChange : public QObject {
    Q_OBJECT

private slots:
    void filter_data();
    void filter();
    void burstInOneDatagram();
    void brokenMessagesAreNoChange_data();
    void brokenMessagesAreNoChange();
    void watchOpensHere();
    void settledCheck_data();
    void settledCheck();
    void storms_data();
    void storms();
    void runningProbeFirst();
    void untickedStartsNothing();
    void endsTheBackOff();
    void startupCheckStillOwed();
    void wakeUp_data();
    void wakeUp();
    void settingKey_data();
    void settingKey();
};

// Each step is one datagram after the present state; expected: '1' where it is a change.
void TestNetChange::filter_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the present state itself") << Steps{} << "";
    QTest::newRow("an address appears, then is renewed")
        << Steps{Addr(RTM_NEWADDR, 2, "198.51.100.7", 24), Addr(RTM_NEWADDR, 2, "198.51.100.7", 24)}
        << "10";
    QTest::newRow("a known address is announced again")
        << Steps{Addr(RTM_NEWADDR, 2, "192.0.2.10", 24)} << "0";
    QTest::newRow("an address goes away") << Steps{Addr(RTM_DELADDR, 2, "192.0.2.10", 24)} << "1";
    QTest::newRow("the address changes: new, then old gone")
        << Steps{Addr(RTM_NEWADDR, 2, "192.0.2.11", 24), Addr(RTM_DELADDR, 2, "192.0.2.10", 24)}
        << "11";
    QTest::newRow("an IPv6 address appears")
        << Steps{Addr(RTM_NEWADDR, 2, "2001:db8::7", 64)} << "1";
    QTest::newRow("loopback: any address")
        << Steps{Addr(RTM_NEWADDR, 1, "10.9.9.9", 32),
                 Addr(RTM_DELADDR, 1, "127.0.0.1", 8, RT_SCOPE_HOST)}
        << "00";
    QTest::newRow("host scope on eth0")
        << Steps{Addr(RTM_NEWADDR, 2, "::1", 128, RT_SCOPE_HOST)} << "0";
    QTest::newRow("link-local on eth0")
        << Steps{Addr(RTM_NEWADDR, 2, "fe80::1", 64, RT_SCOPE_LINK)} << "0";
    QTest::newRow("a default route appears, is renewed, goes away")
        << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.254"), Route(RTM_NEWROUTE, 2, "192.0.2.254"),
                 Route(RTM_DELROUTE, 2, "192.0.2.254")}
        << "101";
    QTest::newRow("the known default route again")
        << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1")} << "0";
    QTest::newRow("an IPv6 default route") << Steps{Route(RTM_NEWROUTE, 2, "fe80::1")} << "1";
    QTest::newRow("a VPN's half of the default")
        << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 1)} << "1";
    QTest::newRow("another table (a VPN's)")
        << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 0, 100)} << "1";
    QTest::newRow("a subnet route") << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 24)} << "0";
    QTest::newRow("the local table")
        << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 0, RT_TABLE_LOCAL)} << "0";
    QTest::newRow("an unreachable default")
        << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 0, RT_TABLE_MAIN, RTN_UNREACHABLE)} << "0";
    QTest::newRow("a cached clone")
        << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 0, RT_TABLE_MAIN, RTN_UNICAST, RTM_F_CLONED)}
        << "0";
    QTest::newRow("a default route through loopback")
        << Steps{Route(RTM_NEWROUTE, 1, "127.0.0.2")} << "0";
    QTest::newRow("eth0 loses its carrier, then gets it back")
        << Steps{Link(RTM_NEWLINK, 2, IFF_UP), Link(RTM_NEWLINK, 2, IFF_UP),
                 Link(RTM_NEWLINK, 2, kUp)}
        << "101";
    QTest::newRow("a wireless event: same flags")
        << Steps{Link(RTM_NEWLINK, 2, kUp, 0, Attr(IFLA_WIRELESS, QByteArray(8, 'w')))} << "0";
    QTest::newRow("a new link without an address, then up")
        << Steps{Link(RTM_NEWLINK, 3, 0), Link(RTM_NEWLINK, 3, kUp),
                 Addr(RTM_NEWADDR, 3, "203.0.113.5", 24)}
        << "011";
    QTest::newRow("eth0 removed while up") << Steps{Link(RTM_DELLINK, 2, kUp)} << "1";
    QTest::newRow("a link that was down removed")
        << Steps{Link(RTM_NEWLINK, 3, 0), Link(RTM_DELLINK, 3, 0)} << "00";
    QTest::newRow("loopback goes down") << Steps{Link(RTM_NEWLINK, 1, IFF_LOOPBACK)} << "0";
    QTest::newRow("a late reply to our own dump")
        << Steps{Addr(RTM_NEWADDR, 2, "198.51.100.9", 24, RT_SCOPE_UNIVERSE, kOwnPort)} << "0";
}

void TestNetChange::filter() {
    QFETCH(Steps, steps);
    QFETCH(QString, expected);
    NetChangeFilter f;
    const QByteArray present = Present();
    bool fDone = false;
    QVERIFY(!f.Feed(present.constData(), std::size_t(present.size()), kOwnPort, &fDone));
    QVERIFY(fDone);
    QString got;
    for (const QByteArray& d : steps) {
        fDone = false;
        got += f.Feed(d.constData(), std::size_t(d.size()), kOwnPort, &fDone) ? u'1' : u'0';
        QVERIFY(!fDone);
    }
    QCOMPARE(got, expected);
}

void TestNetChange::burstInOneDatagram() {
    NetChangeFilter f;
    const QByteArray present = Present();
    f.Feed(present.constData(), std::size_t(present.size()), kOwnPort);
    // A link comes up with its address and route in one datagram: one answer, a change.
    const QByteArray burst = Link(RTM_NEWLINK, 5, kUp) + Addr(RTM_NEWADDR, 5, "10.200.0.1", 24) +
                             Route(RTM_NEWROUTE, 5, "10.200.0.2") +
                             Addr(RTM_NEWADDR, 1, "10.9.9.9", 32);
    QVERIFY(f.Feed(burst.constData(), std::size_t(burst.size()), kOwnPort));
    // Forgotten state: the same messages are news again.
    f.Clear();
    QVERIFY(f.Feed(burst.constData(), std::size_t(burst.size()), kOwnPort));
}

void TestNetChange::brokenMessagesAreNoChange_data() {
    QTest::addColumn<QByteArray>("datagram");
    const QByteArray addr = Addr(RTM_NEWADDR, 2, "198.51.100.7", 24);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("shorter than a header") << QByteArray(8, '\xff');
    QTest::newRow("length beyond the datagram") << addr.left(addr.size() - 8);
    QTest::newRow("header only") << Message(RTM_NEWADDR, QByteArray(), 0);
    QTest::newRow("an unknown type") << Message(0x7777, QByteArray(64, 'x'), 0);
}

void TestNetChange::brokenMessagesAreNoChange() {
    QFETCH(QByteArray, datagram);
    NetChangeFilter f;
    QVERIFY(!f.Feed(datagram.constData(), std::size_t(datagram.size()), kOwnPort));
}

// The real socket opens on this machine (the kernel offers routing messages to everyone).
void TestNetChange::watchOpensHere() {
    NetWatch w;
    QString error;
    QVERIFY2(w.Open(&error), qPrintable(error));
    QCOMPARE(error, QString());
}

void TestNetChange::settledCheck_data() {
    QTest::addColumn<QList<int>>("clock");   // the clock at each tick, seconds after the start
    QTest::addColumn<QList<int>>("changes"); // the ticks a change comes just before
    QTest::addColumn<int>("checkAt");        // the tick that starts the check
    QTest::newRow("one change: 5 s later") << Seconds(0, 5) << QList<int>{0} << 5;
    QTest::newRow("a burst: 5 s after its last change")
        << Seconds(0, 12) << QList<int>{0, 2, 4, 7} << 12;
    // Set back an hour two seconds after the change: the settling cannot be measured, so
    // the check comes at once, and only once.
    QTest::newRow("the clock set back while a change settles")
        << QList<int>{0, 1, 2} + Seconds(-3600, -3590) << QList<int>{0} << 3;
}

void TestNetChange::settledCheck() {
    QFETCH(QList<int>, clock);
    QFETCH(QList<int>, changes);
    QFETCH(int, checkAt);
    LoopbackHttpServer server;
    server.hang(QStringLiteral("/ip"));
    const Moment t0 = EngineFixture::At(2026, 3, 1, 8);
    EngineFixture fx(EchoAndRunIni(server, t0), t0); // nothing else is due
    WatchEngine& e = *fx.engine;
    QSignalSpy started(&e, &WatchEngine::CheckStarted);
    for (qsizetype i = 0; i < clock.size(); ++i) {
        const QByteArray where = "tick " + QByteArray::number(i);
        fx.clock.Set(t0 + clock[i] * kOneSecond);
        if (changes.contains(i))
            e.NetworkChanged(CheckCause::NetChange);
        e.Tick();
        QVERIFY2(e.CheckRunning() == (i == checkAt), where.constData());
        QVERIFY2(started.count() == (i >= checkAt ? 1 : 0), where.constData());
        if (i == checkAt) {
            QCOMPARE(e.CheckCauseText(), QStringLiteral("Check by network change"));
            QVERIFY(QTest::qWaitFor([&] { return server.requestCount(QStringLiteral("/ip")) == 1; },
                                    5000));
            // Answered: a second check of the same change would start at a later tick.
            QVERIFY(Answer(e, "203.0.113.7"));
        }
    }
    QCOMPARE(e.Schedule().netChangeAt, kNever); // one check for the burst
    QCOMPARE(started.count(), 1);
    QCOMPARE(server.requestCount(QStringLiteral("/ip")), 1);
}

void TestNetChange::storms_data() {
    QTest::addColumn<QList<int>>("changes"); // the seconds a change comes at
    QTest::addColumn<int>("seconds");        // ticked every second up to this one
    QTest::addColumn<QList<int>>("checks");  // the seconds a check starts at
    // A link flapping every second for 91 s: checked 30 s into the storm, then once a minute,
    // then once the last change has settled.
    QTest::newRow("a link that never settles") << Seconds(0, 91) << 160 << QList<int>{30, 90, 150};
    // Containers or VMs starting every 10 s: a check a minute, not one each.
    QList<int> every10;
    for (int t = 0; t <= 120; t += 10)
        every10 << t;
    QTest::newRow("a change every 10 s") << every10 << 140 << QList<int>{5, 65, 125};
    QTest::newRow("a change 20 s after a check: at the minute")
        << QList<int>{0, 25} << 90 << QList<int>{5, 65};
    QTest::newRow("a change a minute later: as usual")
        << QList<int>{0, 61} << 90 << QList<int>{5, 66};
}

// Storms of network changes: each check is answered at once; the checks come at their times
// and no more.
void TestNetChange::storms() {
    QFETCH(QList<int>, changes);
    QFETCH(int, seconds);
    QFETCH(QList<int>, checks);
    LoopbackHttpServer server;
    server.hang(QStringLiteral("/ip"));
    const Moment t0 = EngineFixture::At(2026, 3, 1, 8);
    EngineFixture fx(EchoAndRunIni(server, t0), t0); // nothing else is due
    WatchEngine& e = *fx.engine;
    QList<int> started;
    for (int t = 0; t <= seconds; ++t) {
        fx.clock.Set(t0 + t * kOneSecond);
        if (changes.contains(t))
            e.NetworkChanged(CheckCause::NetChange);
        e.Tick();
        if (e.CheckRunning()) {
            started << t;
            QCOMPARE(e.CheckCauseText(), QStringLiteral("Check by network change"));
            QVERIFY(QTest::qWaitFor(
                [&] { return server.requestCount(QStringLiteral("/ip")) == started.size(); },
                5000));
            QVERIFY(Answer(e, "203.0.113.7"));
        }
    }
    QCOMPARE(started, checks);
    QCOMPARE(server.requestCount(QStringLiteral("/ip")), checks.size());
}

// A check running when the wait is over: the network's check follows once it has ended.
void TestNetChange::runningProbeFirst() {
    LoopbackHttpServer server;
    server.hang(QStringLiteral("/ip"));
    const Moment t0 = EngineFixture::At(2026, 3, 1, 8);
    EngineFixture fx(EchoAndRunIni(server, t0), t0);
    WatchEngine& e = *fx.engine;
    e.NetworkChanged(CheckCause::NetChange);
    e.CheckNow(); // say, a manual check
    QVERIFY(e.CheckRunning());
    fx.clock.Advance(30 * kOneSecond);
    e.Tick();
    QCOMPARE(e.CheckCauseText(), QStringLiteral("Manual check"));
    QVERIFY(e.Schedule().netChangeAt > kNever);
    QVERIFY(QTest::qWaitFor([&] { return server.requestCount(QStringLiteral("/ip")) == 1; }, 5000));
    QVERIFY(EndRequest(e)); // it ended
    QVERIFY(!e.CheckRunning());
    e.Tick();
    QVERIFY(e.CheckRunning());
    QCOMPARE(e.CheckCauseText(), QStringLiteral("Check by network change"));
    QCOMPARE(e.Schedule().netChangeAt, kNever);
    QVERIFY(QTest::qWaitFor([&] { return server.requestCount(QStringLiteral("/ip")) == 2; }, 5000));
}

void TestNetChange::untickedStartsNothing() {
    const Moment t0 = EngineFixture::At(2026, 3, 1, 8);
    EngineFixture fx(RunIni(t0), t0);
    WatchEngine& e = *fx.engine;
    // Unticked before the change, and unticked while one waits.
    fx.Options([](WatchOptions& o) { o.checkNetChange = false; });
    e.NetworkChanged(CheckCause::NetChange);
    QCOMPARE(e.Schedule().netChangeAt, kNever);
    fx.Options([](WatchOptions& o) { o.checkNetChange = true; });
    e.NetworkChanged(CheckCause::NetChange);
    fx.Options([](WatchOptions& o) { o.checkNetChange = false; });
    fx.clock.Advance(10 * kOneSecond);
    e.Tick();
    QVERIFY(!e.CheckRunning());
    QCOMPARE(e.Schedule().netChangeAt, kNever);
}

// After failed attempts the automatic checks wait; a network change ends that wait.
void TestNetChange::endsTheBackOff() {
    LoopbackHttpServer server;
    server.closeAtOnce(QStringLiteral("/ip")); // every check fails
    const Moment t0 = EngineFixture::At(2026, 3, 1, 8);
    // An interval check is due.
    EngineFixture fx(EchoAndRunIni(server, t0 - kOneDay) +
                         "[Check]\r\nCheckInterval=1\r\nCheckIntervalHou=0\r\n"
                         "CheckIntervalMinute=2\r\n",
                     t0);
    WatchEngine& e = *fx.engine;
    // The latest check was "check now"; its failure left the back-off alone.
    e.CheckNow();
    QTRY_VERIFY_WITH_TIMEOUT(!e.CheckRunning(), 20000);
    QVERIFY(e.ManualCheck());
    QCOMPARE(e.Schedule().RetryOf(4).backOff.Failures(), 0);
    for (int i = 0; i < 4; ++i)
        e.Schedule().RetryOf(4).backOff.Failed(fx.clock.Now()); // now waiting minutes
    fx.clock.Advance(10 * kOneSecond);
    e.Tick();
    QVERIFY(!e.CheckRunning());
    e.NetworkChanged(CheckCause::NetChange);
    fx.clock.Advance(5 * kOneSecond);
    e.Tick();
    QVERIFY(e.CheckRunning());
    QCOMPARE(e.CheckCauseText(), QStringLiteral("Check by network change"));
    QCOMPARE(e.Schedule().RetryOf(4).backOff.Failures(), 0);
    QVERIFY(!e.Schedule().RetryOf(4).backOff.Waiting(fx.clock.Now()));
    // It is an automatic check: failing, it backs off again.
    QVERIFY(!e.ManualCheck());
    QTRY_VERIFY_WITH_TIMEOUT(!e.CheckRunning(), 20000);
    QCOMPARE(e.Schedule().RetryOf(4).backOff.Failures(), 1);
    QVERIFY(e.Schedule().RetryOf(4).backOff.Waiting(fx.clock.Now()));
    QCOMPARE(server.requestCount(QStringLiteral("/ip")), 2);
}

// The start-up check still owed when the network comes: this check is the start-up check.
void TestNetChange::startupCheckStillOwed() {
    LoopbackHttpServer server;
    server.hang(QStringLiteral("/ip"));
    EngineFixture fx(EchoIni(server));
    WatchEngine& e = *fx.engine;
    // The start-up check went out and failed: it is still owed, and the back-off waits.
    e.Schedule().begun = false;
    e.BeginChecks();
    QCOMPARE(e.CheckCauseText(), QStringLiteral("Startup check"));
    QVERIFY(QTest::qWaitFor([&] { return server.requestCount(QStringLiteral("/ip")) == 1; }, 5000));
    QVERIFY(EndRequest(e));
    QVERIFY(e.Schedule().startupCheckPending);
    QVERIFY(e.Schedule().RetryOf(4).backOff.Waiting(fx.clock.Now()));
    e.NetworkChanged(CheckCause::NetChange);
    fx.clock.Advance(5 * kOneSecond);
    e.Tick();
    QVERIFY(e.CheckRunning());
    QCOMPARE(e.CheckCauseText(), QStringLiteral("Startup check"));
    QCOMPARE(e.Schedule().netChangeAt, kNever);
    QVERIFY(QTest::qWaitFor([&] { return server.requestCount(QStringLiteral("/ip")) == 2; }, 5000));
}

void TestNetChange::wakeUp_data() {
    QTest::addColumn<double>("suspended"); // seconds between two ticks
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("wake");
    QTest::addColumn<QList<int>>("routeChanges"); // seconds after the wake-up
    QTest::addColumn<int>("checkAt");             // seconds after the wake-up; -1: none
    QTest::newRow("an hour asleep") << 3600.0 << true << true << QList<int>{} << 5;
    QTest::newRow("six seconds") << 6.0 << true << true << QList<int>{} << 5;
    QTest::newRow("five seconds: no wake-up") << 5.0 << true << false << QList<int>{} << -1;
    QTest::newRow("not at all") << 0.0 << true << false << QList<int>{} << -1;
    QTest::newRow("an hour, option unticked") << 3600.0 << false << false << QList<int>{} << -1;
    // The network comes back in steps after a wake-up: one check, once it has settled,
    // named after the wake-up.
    QTest::newRow("an hour, then route changes while it settles")
        << 3600.0 << true << true << QList<int>{2, 4} << 9;
}

void TestNetChange::wakeUp() {
    QFETCH(double, suspended);
    QFETCH(bool, ticked);
    QFETCH(bool, wake);
    QFETCH(QList<int>, routeChanges);
    QFETCH(int, checkAt);
    LoopbackHttpServer server;
    server.hang(QStringLiteral("/ip"));
    const Moment t0 = EngineFixture::At(2026, 3, 1, 8);
    EngineFixture fx(EchoAndRunIni(server, t0 + kOneSecond), t0);
    WatchEngine& e = *fx.engine;
    fx.Options([&](WatchOptions& o) { o.checkNetChange = ticked; });
    fx.clock.Advance(kOneSecond);
    e.Tick();
    fx.clock.Suspend(Millis(std::llround(suspended * 1000)));
    e.Tick(); // the first tick after the wake-up sees it
    QVERIFY(!e.CheckRunning());
    QCOMPARE(e.Schedule().netChangeAt > kNever, wake);
    for (int s = 1; s <= qMax(5, checkAt); ++s) {
        fx.clock.Advance(kOneSecond);
        if (routeChanges.contains(s))
            e.NetworkChanged(CheckCause::NetChange);
        e.Tick();
        QCOMPARE(e.CheckRunning(), s == checkAt);
        if (e.CheckRunning())
            break;
    }
    if (wake)
        QCOMPARE(e.CheckCauseText(), QStringLiteral("Check after wake-up"));
    const int requests = checkAt >= 0 ? 1 : 0;
    QVERIFY(QTest::qWaitFor([&] { return server.requestCount(QStringLiteral("/ip")) == requests; },
                            5000));
}

void TestNetChange::settingKey_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("missing: ticked") << QByteArray() << true;
    QTest::newRow("0") << QByteArray("[Check]\r\nCheckNetChange=0\r\n") << false;
    QTest::newRow("1") << QByteArray("[Check]\r\nCheckNetChange=1\r\n") << true;
}

void TestNetChange::settingKey() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, ticked);
    EngineFixture fx(ini);
    QCOMPARE(fx.engine->Options().checkNetChange, ticked);
    fx.engine->Save();
    const QByteArray saved = fx.ReadFile(fx.IniPath());
    // Written with the other keys of its section, after the daily minute.
    const QByteArray expected = QByteArray("CheckDailyMinute=0\r\nCheckNetChange=") +
                                (ticked ? "1" : "0") + "\r\nCheckIntervalHou=";
    if (ini.isEmpty())
        QVERIFY2(saved.contains(expected), saved.constData());
    else
        QVERIFY2(saved.contains(QByteArray("CheckNetChange=") + (ticked ? "1" : "0") + "\r\n"),
                 saved.constData());
}

QTEST_GUILESS_MAIN(TestNetChange)
#include "tst_netchange.moc"
