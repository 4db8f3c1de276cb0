// The router's announcements: which datagrams are one (their form and their sender), the
// gateways learnt from the routing messages, and the check an announcement starts.

#include "platform/core/FetchClient.h"
#include "platform/core/NetWatch.h"
#include "platform/core/RouterAnnouncement.h"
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

// The first octet sits in the highest byte: 0xC0, 0xA8, 0x01, 0x01 reads 192, 168, 1, 1. Senders
// and gateway lists are compared as such numbers, so both must use this order.
constexpr std::uint32_t kGateway = 0xC0A80101; // 192.168.1.1
constexpr std::uint32_t kOther = 0xC0A80107;   // 192.168.1.7, another host of the LAN

// QByteArray::fromHex skips characters that are not hex digits, so a typo here shortens the
// datagram instead of failing. The lengths matter to the rows below.
QByteArray Hex(const char* hex) {
    return QByteArray::fromHex(hex);
}

// NAT-PMP's public address announcement: version 0, opcode 128, result, epoch, address.
const QByteArray kNatPmp = Hex("0080000000000d6751024607");
// PCP's ANNOUNCE as a response: version 2, the response bit and opcode 0, then the rest of
// the 24-byte header.
const QByteArray kPcp = Hex("028000000000000000000000000000000000000000000000");

} // namespace

// Three levels are tested: the parser on raw bytes, the filter that learns gateways, and the
// engine that turns an announcement into a check.
class TestRouterWatch : public QObject {
    Q_OBJECT
private slots:
    void announcement_data();
    void announcement();
    void gateways();
    void announcementStartsACheck();
    void optionOffStartsNothing();
};

// Most rows start from a datagram that is accepted and spoil a single property, so a failing row
// points at the rule that broke.
void TestRouterWatch::announcement_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<quint32>("sender");
    QTest::addColumn<int>("expected"); // RouterAnnouncement

    const int none = int(RouterAnnouncement::None);
    const int natPmp = int(RouterAnnouncement::NatPmp);
    const int pcp = int(RouterAnnouncement::Pcp);
    QTest::newRow("NAT-PMP from the gateway") << kNatPmp << kGateway << natPmp;
    // Result 3 and a zero address, yet still twelve bytes with opcode 128: the parser must not
    // demand success.
    QTest::newRow("NAT-PMP with a failure result: still a reason to check")
        << Hex("00800003000d675100000000") << kGateway << natPmp;
    QTest::newRow("PCP ANNOUNCE from the gateway") << kPcp << kGateway << pcp;
    QTest::newRow("PCP ANNOUNCE with options after the header")
        << kPcp + Hex("0000000000000000") << kGateway << pcp;
    QTest::newRow("NAT-PMP from another host") << kNatPmp << kOther << none;
    QTest::newRow("PCP from another host") << kPcp << kOther << none;
    QTest::newRow("no sender") << kNatPmp << quint32(0) << none;
    QTest::newRow("empty") << QByteArray() << kGateway << none;
    QTest::newRow("one byte") << Hex("00") << kGateway << none;
    // Eleven bytes here and thirteen in the next row: the NAT-PMP form must be exactly twelve.
    QTest::newRow("NAT-PMP one byte short") << kNatPmp.left(11) << kGateway << none;
    QTest::newRow("NAT-PMP one byte long") << kNatPmp + Hex("00") << kGateway << none;
    QTest::newRow("NAT-PMP's request (opcode 0)") << Hex("0000") << kGateway << none;
    QTest::newRow("NAT-PMP's mapping answer (opcode 129)")
        << Hex("0081000000000d670000000000000000") << kGateway << none;
    QTest::newRow("version 1") << Hex("0180000000000d6751024607") << kGateway << none;
    // PCP's second byte joins the response bit and the opcode: 0x80 is the response to opcode 0,
    // 0x00 its request, and 0x81 the response to opcode 1.
    QTest::newRow("PCP ANNOUNCE as a request (no response bit)")
        << Hex("020000000000000000000000000000000000000000000000") << kGateway << none;
    QTest::newRow("PCP MAP response (opcode 1)")
        << Hex("028100000000000000000000000000000000000000000000") << kGateway << none;
    // Twenty is a multiple of four, so only the 24-byte minimum can reject this one.
    QTest::newRow("PCP shorter than its header") << kPcp.left(20) << kGateway << none;
    QTest::newRow("PCP not a whole number of words") << kPcp + Hex("00") << kGateway << none;
    // 24 + 1076 = 1100 bytes: the upper limit itself is still accepted.
    QTest::newRow("PCP of 1100 bytes") << kPcp + QByteArray(1100 - 24, '\0') << kGateway << pcp;
    // 1104 is the next multiple of four after 1100, so the size limit alone rejects it, not the
    // whole-words rule.
    QTest::newRow("PCP longer than 1100 bytes")
        << kPcp + QByteArray(1104 - 24, '\0') << kGateway << none;
}

void TestRouterWatch::announcement() {
    QFETCH(QByteArray, datagram);
    QFETCH(quint32, sender);
    QFETCH(int, expected);
    // The sender's gateway stands second, so a parser that looked only at the first entry would
    // fail.
    const std::vector<std::uint32_t> gateways{0x0A000001, kGateway};
    const auto got =
        ParseRouterAnnouncement(reinterpret_cast<const std::uint8_t*>(datagram.constData()),
                                std::size_t(datagram.size()), sender, gateways);
    QCOMPARE(int(got), expected);
    // Without a default route no datagram is the router's.
    QCOMPARE(
        int(ParseRouterAnnouncement(reinterpret_cast<const std::uint8_t*>(datagram.constData()),
                                    std::size_t(datagram.size()), sender, {})),
        int(RouterAnnouncement::None));
}

// The gateways of the IPv4 default routes, as the routing messages come and go.
void TestRouterWatch::gateways() {
    NetChangeFilter f;
    const auto feed = [&](const QByteArray& d) { f.Feed(d.constData(), std::size_t(d.size())); };
    QVERIFY(f.Gateways().empty());
    feed(Route(RTM_NEWROUTE, 2, "192.168.1.1"));
    feed(Route(RTM_NEWROUTE, 2, "192.168.1.1"));  // renewed
    feed(Route(RTM_NEWROUTE, 3, "10.0.0.1", 24)); // a subnet's route
    feed(Route(RTM_NEWROUTE, 3, "10.0.0.2", 1));  // a VPN's half of the default
    feed(Route(RTM_NEWROUTE, 2, "fe80::1"));      // IPv6
    // Of the five messages one gateway is left: the renewed route adds no duplicate, and a prefix
    // of 24 or 1 is no default route. The 2 is the interface index given to Route.
    QCOMPARE(f.Gateways(), (std::vector<DefaultGateway>{{kGateway, 2}}));
    feed(Route(RTM_NEWROUTE, 4, "172.16.0.1"));
    QCOMPARE(f.Gateways().size(), std::size_t(2));
    feed(Route(RTM_DELROUTE, 2, "192.168.1.1"));
    QCOMPARE(f.Gateways(), (std::vector<DefaultGateway>{{0xAC100001, 4}}));
    f.Clear();
    QVERIFY(f.Gateways().empty());
}

// The service's engine, asleep until its next due check: an announcement starts a check by
// router at once, and a second one in the same minute starts nothing more.
void TestRouterWatch::announcementStartsACheck() {
    LoopbackHttpServer server;
    // The path never answers, so the check stays running until the test aborts it.
    server.hang(QStringLiteral("/ip"));
    const Moment t0 = EngineFixture::At(2026, 3, 1, 8);
    EngineFixture fx("[General]\r\nIpEchoUrl=" + server.url(QStringLiteral("/ip")).toLatin1() +
                         "\r\n[Check]\r\nCheckStartup=0\r\n",
                     t0);
    // The fixture's constructor has already built an engine, so it is destroyed and created again
    // for the changed tick setting to count.
    fx.Destroy();
    fx.tickEverySecond = false;
    fx.Create();
    WatchEngine& e = *fx.engine;
    e.BeginChecks();
    QVERIFY(!e.CheckRunning());
    QSignalSpy started(&e, &WatchEngine::CheckStarted);
    // No event loop runs between this call and the next line: the check must start within the call
    // itself, not at a later tick.
    e.RouterAnnounced();
    QVERIFY(e.CheckRunning());
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.at(0).at(0).toString(), QStringLiteral("Check by router"));
    QCOMPARE(e.CheckCauseText(), QStringLiteral("Check by router"));
    // Seeing the request arrive proves that the check really went out before it is aborted.
    QVERIFY(QTest::qWaitFor([&] { return server.requestCount(QStringLiteral("/ip")) == 1; }, 5000));
    e.Probe().Client().Abort();
    QVERIFY(QTest::qWaitFor([&] { return !e.CheckRunning(); }, 5000));
    // Only about 20 s have passed, so the limit of one check by router a minute holds this one
    // back. The failed check's back-off is not the reason, as it does not delay announcements.
    fx.clock.Advance(20 * kOneSecond);
    e.RouterAnnounced();
    QVERIFY(!e.CheckRunning());
    QCOMPARE(started.count(), 1);
}

void TestRouterWatch::optionOffStartsNothing() {
    // CheckNetChange governs the router's announcements as well as network changes.
    EngineFixture fx("[Check]\r\nCheckStartup=0\r\nCheckNetChange=0\r\n");
    WatchEngine& e = *fx.engine;
    e.RouterAnnounced();
    QVERIFY(!e.CheckRunning());
    // Moving the clock and ticking by hand shows that the announcement was not merely postponed.
    fx.clock.Advance(10 * kOneSecond);
    e.Tick();
    QVERIFY(!e.CheckRunning());
    // The announcement was not even noted, so no later tick can find it owed.
    QCOMPARE(e.Schedule().routerAt, kNever);
}

// The guiless main gives a QCoreApplication, whose event loop the qWaitFor calls need, without any
// display.
QTEST_GUILESS_MAIN(TestRouterWatch)
#include "tst_routerwatch.moc"
