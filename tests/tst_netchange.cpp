// Checks on a network change and after a wake-up: which routing messages of the kernel are
// a change, the settling wait, bursts, a running probe, the back-off, and the wake-up rule.

#include "platform/NetWatch.h"
#include "support/MainFixture.h"

#include <QCheckBox>
#include <QtTest>

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

using namespace wanolog;
using wanolog::test::MainFixture;

namespace {

constexpr unsigned kOwnPort = 4242; // our socket's port id: replies to our own dumps
constexpr unsigned kUp = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;

QByteArray Raw(const void* p, std::size_t n) {
    return QByteArray(static_cast<const char*>(p), qsizetype(n));
}

QByteArray Aligned(QByteArray b) {
    while (b.size() % 4)
        b.append('\0');
    return b;
}

QByteArray Attr(unsigned short type, const QByteArray& data) {
    rtattr a{};
    a.rta_len = static_cast<unsigned short>(RTA_LENGTH(data.size()));
    a.rta_type = type;
    return Aligned(Raw(&a, sizeof a) + data);
}

QByteArray U32(quint32 v) {
    return Raw(&v, sizeof v);
}

QByteArray Ip(const char* text) {
    unsigned char buf[16];
    if (inet_pton(AF_INET, text, buf) == 1)
        return Raw(buf, 4);
    if (inet_pton(AF_INET6, text, buf) == 1)
        return Raw(buf, 16);
    qFatal("bad address %s", text);
}

QByteArray Message(unsigned short type, const QByteArray& body, unsigned pid) {
    nlmsghdr h{};
    h.nlmsg_len = NLMSG_LENGTH(body.size());
    h.nlmsg_type = type;
    h.nlmsg_pid = pid;
    return Aligned(Raw(&h, sizeof h) + body);
}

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

QByteArray Route(unsigned short type, int oif, const char* gateway, int dstLen = 0,
                 unsigned char table = RT_TABLE_MAIN, unsigned char rtype = RTN_UNICAST,
                 unsigned flags = 0, unsigned pid = 0) {
    const QByteArray gw = Ip(gateway);
    rtmsg r{};
    r.rtm_family = gw.size() == 4 ? AF_INET : AF_INET6;
    r.rtm_dst_len = static_cast<unsigned char>(dstLen);
    r.rtm_table = table;
    r.rtm_type = rtype;
    r.rtm_protocol = RTPROT_BOOT;
    r.rtm_scope = RT_SCOPE_UNIVERSE;
    r.rtm_flags = flags;
    QByteArray attrs = Attr(RTA_TABLE, U32(table)) + Attr(RTA_OIF, U32(quint32(oif))) +
                       Attr(RTA_GATEWAY, gw);
    if (dstLen > 0)
        attrs += Attr(RTA_DST, Ip(gw.size() == 4 ? "128.0.0.0" : "8000::"));
    return Message(type, Aligned(Raw(&r, sizeof r)) + attrs, pid);
}

QByteArray Done(unsigned pid = kOwnPort) {
    return Message(NLMSG_DONE, U32(0), pid);
}

// What the machine has before the watch starts: loopback (1) and eth0 (2) up, an address
// on each and a default route, all learnt from our own dumps.
QByteArray Present() {
    return Link(RTM_NEWLINK, 1, kUp | IFF_LOOPBACK, kOwnPort) + Link(RTM_NEWLINK, 2, kUp, kOwnPort) +
           Addr(RTM_NEWADDR, 1, "127.0.0.1", 8, RT_SCOPE_HOST, kOwnPort) +
           Addr(RTM_NEWADDR, 2, "192.0.2.10", 24, RT_SCOPE_UNIVERSE, kOwnPort) +
           Route(RTM_NEWROUTE, 2, "192.0.2.1", 0, RT_TABLE_MAIN, RTN_UNICAST, 0, kOwnPort) + Done();
}

using Steps = QList<QByteArray>;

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
    QTest::newRow("a known address is announced again") << Steps{Addr(RTM_NEWADDR, 2, "192.0.2.10", 24)} << "0";
    QTest::newRow("an address goes away") << Steps{Addr(RTM_DELADDR, 2, "192.0.2.10", 24)} << "1";
    QTest::newRow("the address changes: new, then old gone")
        << Steps{Addr(RTM_NEWADDR, 2, "192.0.2.11", 24), Addr(RTM_DELADDR, 2, "192.0.2.10", 24)}
        << "11";
    QTest::newRow("an IPv6 address appears") << Steps{Addr(RTM_NEWADDR, 2, "2001:db8::7", 64)} << "1";
    QTest::newRow("loopback: any address") << Steps{Addr(RTM_NEWADDR, 1, "10.9.9.9", 32),
                                                    Addr(RTM_DELADDR, 1, "127.0.0.1", 8, RT_SCOPE_HOST)}
                                           << "00";
    QTest::newRow("host scope on eth0") << Steps{Addr(RTM_NEWADDR, 2, "::1", 128, RT_SCOPE_HOST)} << "0";
    QTest::newRow("link-local on eth0") << Steps{Addr(RTM_NEWADDR, 2, "fe80::1", 64, RT_SCOPE_LINK)} << "0";
    QTest::newRow("a default route appears, is renewed, goes away")
        << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.254"), Route(RTM_NEWROUTE, 2, "192.0.2.254"),
                 Route(RTM_DELROUTE, 2, "192.0.2.254")}
        << "101";
    QTest::newRow("the known default route again") << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1")} << "0";
    QTest::newRow("an IPv6 default route") << Steps{Route(RTM_NEWROUTE, 2, "fe80::1")} << "1";
    QTest::newRow("a VPN's half of the default") << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 1)} << "1";
    QTest::newRow("another table (a VPN's)") << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 0, 100)} << "1";
    QTest::newRow("a subnet route") << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 24)} << "0";
    QTest::newRow("the local table") << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 0, RT_TABLE_LOCAL)} << "0";
    QTest::newRow("an unreachable default") << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 0, RT_TABLE_MAIN, RTN_UNREACHABLE)} << "0";
    QTest::newRow("a cached clone") << Steps{Route(RTM_NEWROUTE, 2, "192.0.2.1", 0, RT_TABLE_MAIN, RTN_UNICAST, RTM_F_CLONED)} << "0";
    QTest::newRow("a default route through loopback") << Steps{Route(RTM_NEWROUTE, 1, "127.0.0.2")} << "0";
    QTest::newRow("eth0 loses its carrier, then gets it back")
        << Steps{Link(RTM_NEWLINK, 2, IFF_UP), Link(RTM_NEWLINK, 2, IFF_UP), Link(RTM_NEWLINK, 2, kUp)}
        << "101";
    QTest::newRow("a wireless event: same flags")
        << Steps{Link(RTM_NEWLINK, 2, kUp, 0, Attr(IFLA_WIRELESS, QByteArray(8, 'w')))} << "0";
    QTest::newRow("a new link without an address, then up")
        << Steps{Link(RTM_NEWLINK, 3, 0), Link(RTM_NEWLINK, 3, kUp), Addr(RTM_NEWADDR, 3, "203.0.113.5", 24)}
        << "011";
    QTest::newRow("eth0 removed while up") << Steps{Link(RTM_DELLINK, 2, kUp)} << "1";
    QTest::newRow("a link that was down removed") << Steps{Link(RTM_NEWLINK, 3, 0), Link(RTM_DELLINK, 3, 0)} << "00";
    QTest::newRow("loopback goes down") << Steps{Link(RTM_NEWLINK, 1, IFF_LOOPBACK)} << "0";
    QTest::newRow("a late reply to our own dump")
        << Steps{Addr(RTM_NEWADDR, 2, "198.51.100.9", 24, RT_SCOPE_UNIVERSE, kOwnPort)} << "0";
}

void TestNetChange::filter() {
    QFETCH(Steps, steps);
    QFETCH(QString, expected);
    TNetChangeFilter f;
    const QByteArray present = Present();
    bool fDone = false;
    QVERIFY(!f.FeedF(present.constData(), std::size_t(present.size()), kOwnPort, &fDone));
    QVERIFY(fDone);
    QString got;
    for (const QByteArray& d : steps) {
        fDone = false;
        got += f.FeedF(d.constData(), std::size_t(d.size()), kOwnPort, &fDone) ? u'1' : u'0';
        QVERIFY(!fDone);
    }
    QCOMPARE(got, expected);
}

void TestNetChange::burstInOneDatagram() {
    TNetChangeFilter f;
    const QByteArray present = Present();
    f.FeedF(present.constData(), std::size_t(present.size()), kOwnPort);
    // A link comes up with its address and route in one datagram: one answer, a change.
    const QByteArray burst = Link(RTM_NEWLINK, 5, kUp) + Addr(RTM_NEWADDR, 5, "10.200.0.1", 24) +
                             Route(RTM_NEWROUTE, 5, "10.200.0.2") + Addr(RTM_NEWADDR, 1, "10.9.9.9", 32);
    QVERIFY(f.FeedF(burst.constData(), std::size_t(burst.size()), kOwnPort));
    // Forgotten state: the same messages are news again.
    f.ClearP();
    QVERIFY(f.FeedF(burst.constData(), std::size_t(burst.size()), kOwnPort));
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
    TNetChangeFilter f;
    QVERIFY(!f.FeedF(datagram.constData(), std::size_t(datagram.size()), kOwnPort));
}

// The real socket opens on this machine (the kernel offers routing messages to everyone).
void TestNetChange::watchOpensHere() {
    TNetWatch w;
    QString error;
    QVERIFY2(w.OpenF(&error), qPrintable(error));
    QCOMPARE(error, QString());
}

void TestNetChange::settledCheck_data() {
    QTest::addColumn<QList<int>>("changesAt"); // seconds after the start
    QTest::addColumn<int>("checkAt");
    QTest::newRow("one change: 5 s later") << QList<int>{0} << 5;
    QTest::newRow("a burst: 5 s after its last change") << QList<int>{0, 2, 4, 7} << 12;
}

void TestNetChange::settledCheck() {
    QFETCH(QList<int>, changesAt);
    QFETCH(int, checkAt);
    MainFixture fx;
    TfmMain* fm = fx.fm.get();
    fm->xRunLast = fx.clock.Now(); // nothing else is due
    const TDateTime t0 = fx.clock.Now();
    for (int s = 0; s <= checkAt; ++s) {
        fx.clock.Set(t0 + s * kOneSecond);
        if (changesAt.contains(s))
            fm->NetChangeP(QStringLiteral("Check by network change"));
        fm->tmClockTimer();
        QVERIFY2(fm->fInProgress == (s >= checkAt), qPrintable(QStringLiteral("second %1").arg(s)));
    }
    QCOMPARE(fm->sProgress, QStringLiteral("Check by network change"));
    QCOMPARE(fm->xNetChangeAt, 0.0); // one check for the burst
}

// A probe running when the wait is over: the check follows once it has ended.
void TestNetChange::runningProbeFirst() {
    MainFixture fx;
    TfmMain* fm = fx.fm.get();
    fm->xRunLast = fx.clock.Now();
    fm->NetChangeP(QStringLiteral("Check by network change"));
    fm->fInProgress = true; // say, a manual check
    fm->sProgress = QStringLiteral("Manual check");
    fx.clock.Advance(30 * kOneSecond);
    fm->tmClockTimer();
    QCOMPARE(fm->sProgress, QStringLiteral("Manual check"));
    QVERIFY(fm->xNetChangeAt > 0);
    fm->fInProgress = false; // it ended
    fm->tmClockTimer();
    QVERIFY(fm->fInProgress);
    QCOMPARE(fm->sProgress, QStringLiteral("Check by network change"));
    QCOMPARE(fm->xNetChangeAt, 0.0);
}

void TestNetChange::untickedStartsNothing() {
    MainFixture fx;
    TfmMain* fm = fx.fm.get();
    fm->xRunLast = fx.clock.Now();
    // Unticked before the change, and unticked while one waits.
    fm->cbxCheckNetChange->setChecked(false);
    fm->NetChangeP(QStringLiteral("Check by network change"));
    QCOMPARE(fm->xNetChangeAt, 0.0);
    fm->cbxCheckNetChange->setChecked(true);
    fm->NetChangeP(QStringLiteral("Check by network change"));
    fm->cbxCheckNetChange->setChecked(false);
    fx.clock.Advance(10 * kOneSecond);
    fm->tmClockTimer();
    QVERIFY(!fm->fInProgress);
    QCOMPARE(fm->xNetChangeAt, 0.0);
}

// After failed attempts the automatic checks wait; a network change ends that wait.
void TestNetChange::endsTheBackOff() {
    MainFixture fx;
    TfmMain* fm = fx.fm.get();
    fm->cbxCheckInterval->setChecked(true);
    fm->udCheckIntervalHour->setValue(0);
    fm->udCheckIntervalMinutes->setValue(2);
    fm->xRunLast = fx.clock.Now() - 1; // an interval check is due
    fm->fManualCheck = true;           // the latest check was "check now"
    for (int i = 0; i < 4; ++i)
        fm->xBackOff.FailedP(fx.clock.Now()); // now waiting minutes
    fx.clock.Advance(10 * kOneSecond);
    fm->tmClockTimer();
    QVERIFY(!fm->fInProgress);
    fm->NetChangeP(QStringLiteral("Check by network change"));
    fx.clock.Advance(5 * kOneSecond);
    fm->tmClockTimer();
    QVERIFY(fm->fInProgress);
    QCOMPARE(fm->sProgress, QStringLiteral("Check by network change"));
    QCOMPARE(fm->xBackOff.FailuresF(), 0);
    QVERIFY(!fm->xBackOff.WaitingF(fx.clock.Now()));
    // It is an automatic check: failing (nothing listens here), it backs off again.
    QTRY_VERIFY_WITH_TIMEOUT(!fm->fInProgress, 20000);
    QCOMPARE(fm->xBackOff.FailuresF(), 1);
    QVERIFY(fm->xBackOff.WaitingF(fx.clock.Now()));
}

// The start-up check still owed when the network comes: this check is the start-up check.
void TestNetChange::startupCheckStillOwed() {
    MainFixture fx;
    TfmMain* fm = fx.fm.get();
    fm->fFirstCheck = true;
    fm->sProgress = QStringLiteral("Startup check");
    fm->xBackOff.FailedP(fx.clock.Now());
    fm->NetChangeP(QStringLiteral("Check by network change"));
    fx.clock.Advance(5 * kOneSecond);
    fm->tmClockTimer();
    QVERIFY(fm->fInProgress);
    QCOMPARE(fm->sProgress, QStringLiteral("Startup check"));
    QCOMPARE(fm->xNetChangeAt, 0.0);
}

void TestNetChange::wakeUp_data() {
    QTest::addColumn<double>("suspended"); // seconds between two ticks
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("wake");
    QTest::newRow("an hour asleep") << 3600.0 << true << true;
    QTest::newRow("six seconds") << 6.0 << true << true;
    QTest::newRow("five seconds: no wake-up") << 5.0 << true << false;
    QTest::newRow("not at all") << 0.0 << true << false;
    QTest::newRow("an hour, option unticked") << 3600.0 << false << false;
}

void TestNetChange::wakeUp() {
    QFETCH(double, suspended);
    QFETCH(bool, ticked);
    QFETCH(bool, wake);
    MainFixture fx;
    TfmMain* fm = fx.fm.get();
    fm->cbxCheckNetChange->setChecked(ticked);
    fx.clock.Advance(kOneSecond);
    fm->xRunLast = fx.clock.Now();
    fm->tmClockTimer();
    fx.clock.Suspend(suspended);
    fm->tmClockTimer(); // the first tick after the wake-up sees it
    QVERIFY(!fm->fInProgress);
    QCOMPARE(fm->xNetChangeAt > 0, wake);
    for (int s = 1; s <= 5; ++s) {
        fx.clock.Advance(kOneSecond);
        fm->tmClockTimer();
        QCOMPARE(fm->fInProgress, wake && s == 5);
        if (fm->fInProgress)
            break;
    }
    if (wake)
        QCOMPARE(fm->sProgress, QStringLiteral("Check after wake-up"));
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
    MainFixture fx(ini);
    QCOMPARE(fx.fm->cbxCheckNetChange->isChecked(), ticked);
    QCOMPARE(fx.fm->cbxCheckNetChange->text(), QStringLiteral("When the network changes"));
    fx.fm->SaveSettingsP();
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

QTEST_MAIN(TestNetChange)
#include "tst_netchange.moc"
