// Addresses the watch can trust: a reply that can be nobody's public address is a failed
// attempt, a new address counts once a service on another host says the same, a known
// address without a since-time is no constant address, and the IPv6 watch follows the
// prefix. Echo servers of the test's own on loopback, the real HTTP helper, a fixed clock.

#include "engine/WatchEngine.h"
#include "history/HistoryData.h"
#include "platform/core/FetchClient.h"
#include "support/EngineFixture.h"
#include "support/EngineSignals.h"
#include "support/LoopbackHttpServer.h"
#include "util/AppEvents.h"
#include "util/TextFormats.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QtTest>

#include <memory>

using namespace wanolog;
using wanolog::test::DateLine;
using wanolog::test::EngineFixture;
using wanolog::test::EngineSignals;
using wanolog::test::LoopbackHttpServer;

namespace {

constexpr int ciWaitMs = 8000;
const Moment cxNow = EngineFixture::At(2026, 3, 1, 8, 0);
const QString csIp = QStringLiteral("/ip");

// Two IPv4 echo services on two hosts (127.0.0.1 and localhost, one machine), an IPv6 one
// on [::1], and what the engine's signals said.
class TrustRig : public EngineSignals {
public:
    // general: more [General] lines; more: further sections. The IPv4 list is both servers
    // unless general names one.
    explicit TrustRig(const QByteArray& general = QByteArray(), const QByteArray& more = {})
        : v6(QHostAddress::LocalHostIPv6) {
        QByteArray ini = "[General]\r\n";
        if (!general.contains("IpEchoUrl="))
            ini += "IpEchoUrl=" + FirstUrl().toLatin1() + ' ' + SecondUrl().toLatin1() + "\r\n";
        if (!general.contains("IpEchoUrl6="))
            ini += "IpEchoUrl6=" + v6.url(csIp).toLatin1() + "\r\n";
        ini += general + more;
        fx = std::make_unique<EngineFixture>(ini, cxNow);
        engine = fx->engine.get();
        Record(engine);
    }

    QString FirstUrl() const { return first.url(csIp); }
    QString SecondUrl() const {
        return QStringLiteral("http://localhost:%1%2").arg(second.port()).arg(csIp);
    }
    QString FirstName() const { return QStringLiteral("127.0.0.1:%1").arg(first.port()); }
    QString SecondName() const { return QStringLiteral("localhost:%1").arg(second.port()); }

    // One check by interval, to its end.
    bool Check() {
        fx->Options([](WatchOptions& o) {
            o.checkStartup = false;
            o.checkInterval = true;
            o.intervalHours = 0;
            o.intervalMinutes = 0;
        });
        const qsizetype before = started.size();
        engine->Tick();
        if (started.size() != before + 1) {
            qWarning() << "no check started" << started << statuses << failures;
            return false;
        }
        return WaitIdle();
    }

    bool WaitIdle() {
        QDeadlineTimer deadline(ciWaitMs);
        auto busy = [this] {
            return engine->CheckRunning() || engine->Probe().Client().Busy() ||
                   engine->Probe(6).Client().Busy();
        };
        while (busy() && !deadline.hasExpired())
            QTest::qWait(5);
        return !busy();
    }

    QByteArray History() const {
        return QFile::exists(fx->HistoryPath()) ? fx->ReadFile(fx->HistoryPath()) : QByteArray();
    }

    LoopbackHttpServer first, second, v6;
    std::unique_ptr<EngineFixture> fx;
    WatchEngine* engine = nullptr;
};

} // namespace

class TestTrust : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void nonPublicReplyIsAFailedAttempt_data();
    void nonPublicReplyIsAFailedAttempt();
    void changeIsConfirmed_data();
    void changeIsConfirmed();
    void unconfirmedChangeIsRetried_data();
    void unconfirmedChangeIsRetried();
    void unknownSinceIsNoConstantAddress_data();
    void unknownSinceIsNoConstantAddress();
    void ipv6PrefixWatch_data();
    void ipv6PrefixWatch();
    void ipv6FailureKeepsItsOwnBackOff();
    void ipv6WithoutRouteIsNoFailure();
};

void TestTrust::nonPublicReplyIsAFailedAttempt_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("reason");
    QTest::newRow("private") << QByteArray("10.1.2.3\n") << "10.1.2.3 (private)";
    QTest::newRow("carrier-grade NAT")
        << QByteArray("100.64.0.1") << "100.64.0.1 (shared, carrier-grade NAT)";
    QTest::newRow("loopback") << QByteArray("127.0.0.1") << "127.0.0.1 (loopback)";
    // Told as the IPv4 address the IPv4 watch takes it for.
    QTest::newRow("IPv4-mapped private")
        << QByteArray("::ffff:192.168.1.1") << "192.168.1.1 (private)";
    QTest::newRow("benchmarking") << QByteArray("198.18.0.1\n") << "198.18.0.1 (benchmarking)";
    QTest::newRow("IETF protocol assignments")
        << QByteArray("192.0.0.200") << "192.0.0.200 (IETF protocol assignments)";
    QTest::newRow("IPv4-translated private")
        << QByteArray("::ffff:0:a01:203") << "::ffff:0:a01:203 (IPv4-translated)";
    QTest::newRow("IPv4-compatible")
        << QByteArray("::198.51.100.1") << "::198.51.100.1 (IPv4-compatible, deprecated)";
}

// The next service is asked; when none gives a public address the check failed, told with
// the reason, and nothing is recorded.
void TestTrust::nonPublicReplyIsAFailedAttempt() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, reason);
    {
        TrustRig rig("IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", cxNow - kOneDay));
        rig.first.reply(csIp, 200, reply);
        rig.second.reply(csIp, 200, "203.0.113.7");
        QVERIFY(rig.Check());
        QCOMPARE(rig.first.requestCount(csIp), 1);
        QCOMPARE(rig.second.requestCount(csIp), 1);
        QVERIFY(rig.lines.isEmpty());
        QCOMPARE(rig.statuses.last(), QStringLiteral("WAN IP is [203.0.113.7] for 24h0m"));
    }
    TrustRig rig("IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", cxNow - kOneDay));
    rig.first.reply(csIp, 200, reply);
    rig.second.reply(csIp, 200, reply);
    QVERIFY(rig.Check());
    const QString what = rig.SecondName() + QStringLiteral(": not a public address: ") + reason;
    QCOMPARE(rig.lines, QStringList{"Error getting IP address: " + what});
    QCOMPARE(rig.watchEvents.size(), 1);
    QVERIFY(rig.watchEvents[0].kind == WatchEvent::Kind::CheckFailed);
    QCOMPARE(rig.watchEvents[0].family, 4);
    QCOMPARE(rig.watchEvents[0].reason, what);
    QCOMPARE(rig.statuses, QStringList{"No address since 08:00:00 from " + what});
    QCOMPARE(rig.engine->State().address, QStringLiteral("203.0.113.7"));
    QVERIFY(rig.events.isEmpty());
    QCOMPARE(rig.History(), QByteArray());
    QCOMPARE(rig.engine->Schedule().RetryOf(4).backOff.Failures(), 1);
}

void TestTrust::changeIsConfirmed_data() {
    QTest::addColumn<QString>("known");          // empty: no address known yet
    QTest::addColumn<bool>("confirm");           // the option
    QTest::addColumn<QByteArray>("firstReply");  // empty: the first service fails
    QTest::addColumn<QByteArray>("secondReply"); // empty: the second service fails
    QTest::addColumn<int>("secondRequests");
    QTest::addColumn<QString>("address"); // what is known after; a record when it changed
    QTest::addColumn<QString>("says");    // the unconfirmed line's end; empty: none

    QTest::newRow("the same answer") << "198.51.100.1" << true << QByteArray("203.0.113.7")
                                     << QByteArray("203.0.113.7\n") << 1 << "203.0.113.7"
                                     << "";
    QTest::newRow("the old address again") << "203.0.113.7" << true << QByteArray("198.51.100.1")
                                           << QByteArray("203.0.113.7") << 1 << "203.0.113.7"
                                           << "198.51.100.1|203.0.113.7";
    QTest::newRow("a third address") << "192.0.2.1" << true << QByteArray("198.51.100.1")
                                     << QByteArray("203.0.113.7") << 1 << "192.0.2.1"
                                     << "198.51.100.1|203.0.113.7";
    QTest::newRow("nothing known yet: confirmed too")
        << "" << true << QByteArray("198.51.100.1") << QByteArray("203.0.113.7") << 1 << "0.0.0.0"
        << "198.51.100.1|203.0.113.7";
    QTest::newRow("nothing known yet: the same answer")
        << "" << true << QByteArray("203.0.113.7") << QByteArray("203.0.113.7") << 1
        << "203.0.113.7"
        << "";
    QTest::newRow("no other service answers: the single answer stands")
        << "198.51.100.1" << true << QByteArray("203.0.113.7") << QByteArray() << 1 << "203.0.113.7"
        << "";
    QTest::newRow("the confirming reply is private: stands")
        << "198.51.100.1" << true << QByteArray("203.0.113.7") << QByteArray("10.0.0.1") << 1
        << "203.0.113.7"
        << "";
    QTest::newRow("the first fails, the second answers: nobody left to ask")
        << "198.51.100.1" << true << QByteArray() << QByteArray("203.0.113.7") << 1 << "203.0.113.7"
        << "";
    QTest::newRow("unchanged: nobody else asked")
        << "203.0.113.7" << true << QByteArray("203.0.113.7") << QByteArray("198.51.100.1") << 0
        << "203.0.113.7"
        << "";
    // Either spelling of an IPv4 address is that address: no new one, nobody else asked.
    QTest::newRow("the known address, IPv4-mapped: unchanged")
        << "198.51.100.1" << true << QByteArray("::ffff:198.51.100.1") << QByteArray("198.51.100.9")
        << 0 << "198.51.100.1"
        << "";
    QTest::newRow("confirmed in the other spelling")
        << "203.0.113.7" << true << QByteArray("198.51.100.9") << QByteArray("::ffff:c633:6409")
        << 1 << "198.51.100.9"
        << "";
    QTest::newRow("option off: the first answer counts")
        << "198.51.100.1" << false << QByteArray("203.0.113.7") << QByteArray("198.51.100.1") << 0
        << "203.0.113.7"
        << "";
}

void TestTrust::changeIsConfirmed() {
    QFETCH(QString, known);
    QFETCH(bool, confirm);
    QFETCH(QByteArray, firstReply);
    QFETCH(QByteArray, secondReply);
    QFETCH(int, secondRequests);
    QFETCH(QString, address);
    QFETCH(QString, says);
    const QByteArray general = known.isEmpty() ? QByteArray()
                                               : "IpAddress=" + known.toLatin1() + "\r\n" +
                                                     DateLine("ChangedLast", cxNow - kOneDay);
    TrustRig rig(general, confirm ? QByteArray() : "[Check]\r\nConfirmChange=0\r\n");
    QCOMPARE(rig.engine->Options().confirmChange, confirm);
    if (firstReply.isEmpty())
        rig.first.reply(csIp, 503, "");
    else
        rig.first.reply(csIp, 200, firstReply);
    if (secondReply.isEmpty())
        rig.second.reply(csIp, 503, "");
    else
        rig.second.reply(csIp, 200, secondReply);

    QVERIFY(rig.Check());

    QCOMPARE(rig.first.requestCount(csIp), 1);
    QCOMPARE(rig.second.requestCount(csIp), secondRequests);
    QCOMPARE(rig.ended, 1);
    QCOMPARE(rig.engine->State().address, address);
    if (!says.isEmpty()) {
        // No record, no reaction; one plain line, and the attempt counts as failed.
        const QStringList two = says.split(QLatin1Char('|'));
        const QString line = "Unconfirmed change: " + rig.FirstName() + " says " + two[0] + ", " +
                             rig.SecondName() + " says " + two[1];
        QCOMPARE(rig.lines, QStringList{line});
        QCOMPARE(rig.statuses, QStringList{line});
        QVERIFY(rig.events.isEmpty());
        QCOMPARE(rig.History(), QByteArray());
        QVERIFY(rig.fx->runner.lines.isEmpty());
        QCOMPARE(rig.engine->Schedule().RetryOf(4).backOff.Failures(), 1);
        QCOMPARE(rig.engine->State().runLast, kNever);
    } else if (address != known) {
        // The record keeps the check's cause.
        const QString record = "20260301080000;1;" + address + ";Check by interval";
        QCOMPARE(rig.lines, QStringList{record});
        QCOMPARE(rig.History(), record.toUtf8() + "\r\n");
        QCOMPARE(rig.engine->Schedule().RetryOf(4).backOff.Failures(), 0);
    } else {
        QVERIFY(rig.lines.isEmpty());
        QVERIFY(rig.events.isEmpty());
    }
}

void TestTrust::unconfirmedChangeIsRetried_data() {
    QTest::addColumn<QString>("cause");
    QTest::newRow("interval") << "Check by interval";
    // The day's check is used up, yet the contradicted change is asked again.
    QTest::newRow("daily time") << "Check by time";
    QTest::newRow("network change") << "Check by network change";
}

// Contradicted, the automatic check waits 30 s and asks again with its cause; the user's line
// runs once, when the change is confirmed.
void TestTrust::unconfirmedChangeIsRetried() {
    QFETCH(QString, cause);
    TrustRig rig("IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", cxNow - kOneDay),
                 "[Action]\r\nIpNewExec=1\r\nIpNewExecLine=/bin/true\r\n");
    rig.first.reply(csIp, 200, "198.51.100.1");
    rig.second.reply(csIp, 200, "203.0.113.7");
    rig.fx->Options([&](WatchOptions& o) {
        o.checkStartup = false;
        o.checkInterval = cause == CheckCause::Interval;
        o.intervalHours = 0;
        o.intervalMinutes = 0;
        o.checkDaily = cause == CheckCause::Daily;
        o.dailyHour = 0;
        o.dailyMinute = 0;
        o.checkNetChange = cause == CheckCause::NetChange;
    });
    Moment at = cxNow;
    if (cause == CheckCause::NetChange) {
        rig.engine->NetworkChanged(CheckCause::NetChange);
        at += 5 * kOneSecond;
        rig.fx->clock.Set(at);
    }
    rig.engine->Tick();
    QCOMPARE(rig.started, QStringList{cause});
    QVERIFY(rig.WaitIdle());
    QCOMPARE(rig.lines.size(), 1);
    QVERIFY(rig.lines[0].startsWith(QLatin1String("Unconfirmed change: ")));
    // The event's own fields: the journal and the list read them, not the line.
    QCOMPARE(rig.watchEvents.size(), 1);
    QVERIFY(rig.watchEvents[0].kind == WatchEvent::Kind::Unconfirmed);
    QCOMPARE(rig.watchEvents[0].family, 4);
    QCOMPARE(rig.watchEvents[0].cause, cause);
    QCOMPARE(rig.watchEvents[0].reason,
             rig.FirstName() + " says 198.51.100.1, " + rig.SecondName() + " says 203.0.113.7");
    QVERIFY(!rig.watchEvents[0].HasRecord());

    rig.fx->clock.Set(at + 29 * kOneSecond);
    rig.engine->Tick();
    QCOMPARE(rig.started.size(), 1);
    // The wait ends when the sleeping service's timer says.
    QCOMPARE(rig.engine->Schedule().NextDue(at + 29 * kOneSecond, rig.engine->Options(),
                                            rig.engine->State()),
             at + 30 * kOneSecond);
    rig.second.reply(csIp, 200, "198.51.100.1");
    rig.fx->clock.Set(at + 30 * kOneSecond);
    rig.engine->Tick();
    QCOMPARE(rig.started, (QStringList{cause, cause}));
    QVERIFY(rig.WaitIdle());
    const QString stamp =
        ToQDateTime(at + 30 * kOneSecond).toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString record = stamp + ";1;198.51.100.1;" + cause;
    QCOMPARE(rig.lines.last(), record);
    QCOMPARE(rig.History(), record.toUtf8() + "\r\n");
    QCOMPARE(rig.fx->runner.lines, QStringList{"/bin/true"});
    QCOMPARE(rig.fx->runner.events[0].value(QStringLiteral("WANOLOG_FAMILY")), QStringLiteral("4"));
    QCOMPARE(rig.fx->runner.events[0].value(QStringLiteral("WANOLOG_PREVIOUS_ADDRESS")),
             QStringLiteral("203.0.113.7"));
    // Nothing more is owed.
    rig.fx->clock.Set(at + 5 * kOneMinute);
    if (cause != CheckCause::Interval) {
        rig.engine->Tick();
        QCOMPARE(rig.started.size(), 2);
    }
}

void TestTrust::unknownSinceIsNoConstantAddress_data() {
    QTest::addColumn<QByteArray>("changedLast"); // the line in [General]; empty: none
    QTest::newRow("no ChangedLast") << QByteArray();
    QTest::newRow("the empty date") << QByteArray("ChangedLast=18991230000000\r\n");
    QTest::newRow("unreadable") << QByteArray("ChangedLast=soon\r\n");
}

// A file written by hand names the address and not since when: the first reply that says
// the same address sets the since-time to now, records nothing, and the limit counts from
// there.
void TestTrust::unknownSinceIsNoConstantAddress() {
    QFETCH(QByteArray, changedLast);
    TrustRig rig(
        "IpAddress=203.0.113.7\r\n" + changedLast,
        "[Action]\r\nIpFixLimitDay=1\r\nIpFixLimitExec=1\r\nIpFixLimitExecLine=/bin/true\r\n");
    rig.first.reply(csIp, 200, "203.0.113.7");
    QVERIFY(rig.Check());
    QCOMPARE(rig.statuses, QStringList{"WAN IP is [203.0.113.7] for 0min"});
    QVERIFY(rig.events.isEmpty());
    QVERIFY(rig.lines.isEmpty());
    QVERIFY(rig.fx->runner.lines.isEmpty());
    QCOMPARE(rig.History(), QByteArray());
    QCOMPARE(rig.second.requestCount(csIp), 0);
    QCOMPARE(rig.engine->State().changedLast, cxNow);
    // Saved like any state key.
    const QByteArray ini = rig.fx->ReadFile(rig.fx->IniPath());
    QVERIFY2(ini.contains(QByteArray("\r\n") + DateLine("ChangedLast", cxNow)), ini.constData());

    // One day on: exactly at the limit, nothing; past it, the constant address.
    rig.fx->clock.Set(cxNow + kOneDay);
    QVERIFY(rig.Check());
    QVERIFY(rig.events.isEmpty());
    rig.fx->clock.Set(cxNow + kOneDay + 2 * kOneMinute);
    QVERIFY(rig.Check());
    QCOMPARE(rig.events, QStringList{"20260301080000;2;24h2m;Check by interval"});
}

void TestTrust::ipv6PrefixWatch_data() {
    QTest::addColumn<QString>("known");    // the known prefix; empty: none
    QTest::addColumn<QByteArray>("reply"); // of the IPv6 service
    QTest::addColumn<int>("length");       // Check/Ipv6PrefixLength
    QTest::addColumn<QString>("record");   // the prefix recorded; empty: none
    QTest::addColumn<QString>("status6");  // the IPv6 part of the status line

    QTest::newRow("a privacy address rotating inside the prefix")
        << "2001:db8:1:2::/64" << QByteArray("2001:db8:1:2:9:8:7:6\n") << 64 << ""
        << "IPv6 prefix [2001:db8:1:2::/64] for 1h0m";
    QTest::newRow("a new prefix") << "2001:db8:1:2::/64" << QByteArray("2001:db8:1:3::5") << 64
                                  << "2001:db8:1:3::/64"
                                  << "IPv6 prefix [2001:db8:1:3::/64] for 0min";
    QTest::newRow("the first prefix")
        << "" << QByteArray("2001:db8:1:2::5") << 64 << "2001:db8:1:2::/64"
        << "IPv6 prefix [2001:db8:1:2::/64] for 0min";
    QTest::newRow("a shorter length chosen: the same network")
        << "2001:db8:1:2::/64" << QByteArray("2001:db8:1:2::5") << 56 << ""
        << "IPv6 prefix [2001:db8:1::/56] for 1h0m";
    QTest::newRow("a unique local address is no answer")
        << "2001:db8:1:2::/64" << QByteArray("fd00::5") << 64 << ""
        << "no IPv6 prefix since 08:00:00 from [::1]:PORT: not a public address: fd00::5 "
           "(unique local)";
    QTest::newRow("an IPv4 address is no answer")
        << "2001:db8:1:2::/64" << QByteArray("203.0.113.9") << 64 << ""
        << "no IPv6 prefix since 08:00:00 from [::1]:PORT: not an IPv6 address: 203.0.113.9";
    // IPv4 addresses in IPv6 form are no IPv6 prefix either.
    QTest::newRow("an IPv4-mapped address is no answer")
        << "2001:db8:1:2::/64" << QByteArray("::ffff:c633:6401\n") << 64 << ""
        << "no IPv6 prefix since 08:00:00 from [::1]:PORT: not an IPv6 address: "
           "::ffff:198.51.100.1";
    QTest::newRow("an IPv4-compatible address is no answer")
        << "2001:db8:1:2::/64" << QByteArray("::198.51.100.1") << 64 << ""
        << "no IPv6 prefix since 08:00:00 from [::1]:PORT: not a public address: "
           "::198.51.100.1 (IPv4-compatible, deprecated)";
    QTest::newRow("NAT64 of a private address is no answer")
        << "2001:db8:1:2::/64" << QByteArray("64:ff9b::a01:203") << 64 << ""
        << "no IPv6 prefix since 08:00:00 from [::1]:PORT: not a public address: "
           "64:ff9b::a01:203 (private)";
    QTest::newRow("6to4 of a private address is no answer")
        << "2001:db8:1:2::/64" << QByteArray("2002:a01:203::1") << 64 << ""
        << "no IPv6 prefix since 08:00:00 from [::1]:PORT: not a public address: "
           "2002:a01:203::1 (private)";
    QTest::newRow("6to4 of a public address: a new prefix")
        << "2001:db8:1:2::/64" << QByteArray("2002:c633:6401:7::1") << 64 << "2002:c633:6401:7::/64"
        << "IPv6 prefix [2002:c633:6401:7::/64] for 0min";
}

// One check asks both watches; the IPv6 one records a new prefix like a new address, with
// WANOLOG_FAMILY=6, and keeps its state in its own keys.
void TestTrust::ipv6PrefixWatch() {
    QFETCH(QString, known);
    QFETCH(QByteArray, reply);
    QFETCH(int, length);
    QFETCH(QString, record);
    QFETCH(QString, status6);
    QByteArray general = "IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", cxNow - kOneDay);
    if (!known.isEmpty())
        general += "Ipv6Prefix=" + known.toLatin1() + "\r\n" +
                   DateLine("Ipv6ChangedLast", cxNow - kOneMinute * 60);
    TrustRig rig(general,
                 "[Check]\r\nWatchIpv6=1\r\nIpv6PrefixLength=" + QByteArray::number(length) +
                     "\r\n[Action]\r\nIpNewExec=1\r\nIpNewExecLine=/bin/true\r\n");
    QVERIFY(rig.v6.isListening());
    rig.first.reply(csIp, 200, "203.0.113.7");
    rig.v6.reply(csIp, 200, reply);

    QVERIFY(rig.Check());

    QCOMPARE(rig.first.requestCount(csIp), 1);
    QCOMPARE(rig.v6.requestCount(csIp), 1);
    QCOMPARE(rig.ended, 1);
    QString status = status6;
    status.replace(QLatin1String("PORT"), QString::number(rig.v6.port()));
    QCOMPARE(rig.statuses.last(), "WAN IP is [203.0.113.7] for 24h0m, " + status);
    QCOMPARE(rig.engine->State().address, QStringLiteral("203.0.113.7"));
    if (record.isEmpty()) {
        QVERIFY(rig.events.isEmpty());
        QVERIFY(rig.fx->runner.lines.isEmpty());
        QCOMPARE(rig.History(), QByteArray());
    } else {
        const QString line = "20260301080000;1;" + record + ";Check by interval";
        QCOMPARE(rig.events, QStringList{line});
        QCOMPARE(rig.watchEvents.size(), 1);
        QVERIFY(rig.watchEvents[0].kind == WatchEvent::Kind::NewPrefix);
        QCOMPARE(rig.watchEvents[0].family, 6);
        QCOMPARE(rig.watchEvents[0].address, record);
        QCOMPARE(rig.watchEvents[0].previous, known);
        QCOMPARE(rig.watchEvents[0].since, cxNow);
        QCOMPARE(rig.History(), line.toUtf8() + "\r\n");
        QCOMPARE(rig.prefixes, QStringList{record});
        QCOMPARE(rig.engine->State().prefix6, record);
        QCOMPARE(rig.engine->State().prefix6ChangedLast, cxNow);
        QCOMPARE(rig.fx->runner.lines, QStringList{"/bin/true"});
        const QProcessEnvironment env = rig.fx->runner.events[0];
        QCOMPARE(env.value(QStringLiteral("WANOLOG_FAMILY")), QStringLiteral("6"));
        QCOMPARE(env.value(QStringLiteral("WANOLOG_ADDRESS")), record);
        QCOMPARE(env.value(QStringLiteral("WANOLOG_PREVIOUS_ADDRESS")), known);
        // The state after the IPv4 keys.
        const QByteArray ini = rig.fx->ReadFile(rig.fx->IniPath());
        for (const QByteArray& key :
             {"Ipv6Prefix=" + record.toLatin1() + "\r\n", DateLine("Ipv6ChangedLast", cxNow),
              DateLine("Ipv6RunLast", cxNow)})
            QVERIFY2(ini.contains("\r\n" + key), key.constData());
    }
}

// The IPv6 services fail, the IPv4 ones answer: the IPv4 watch goes on as usual, and the
// IPv6 services alone are asked again when their own wait ends.
void TestTrust::ipv6FailureKeepsItsOwnBackOff() {
    TrustRig rig("IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", cxNow - kOneDay) +
                     "Ipv6Prefix=2001:db8:1:2::/64\r\n" +
                     DateLine("Ipv6ChangedLast", cxNow - kOneDay),
                 "[Check]\r\nWatchIpv6=1\r\n");
    rig.first.reply(csIp, 200, "203.0.113.7");
    rig.v6.reply(csIp, 503, "");
    QVERIFY(rig.Check());
    const QString what = QStringLiteral("[::1]:%1: HTTP status 503").arg(rig.v6.port());
    QCOMPARE(rig.lines, QStringList{"Error getting IPv6 prefix: " + what});
    QCOMPARE(rig.watchEvents.size(), 1);
    QVERIFY(rig.watchEvents[0].kind == WatchEvent::Kind::CheckFailed);
    QCOMPARE(rig.watchEvents[0].family, 6);
    QCOMPARE(rig.watchEvents[0].cause, QStringLiteral("Check by interval"));
    QCOMPARE(rig.watchEvents[0].reason, what);
    QCOMPARE(rig.engine->Schedule().RetryOf(4).backOff.Failures(), 0);
    QCOMPARE(rig.engine->Schedule().RetryOf(6).backOff.Failures(), 1);

    // 30 s on: the IPv6 service alone, with the cause of the check that failed.
    rig.fx->Options([](WatchOptions& o) { o.intervalHours = 4; });
    rig.v6.reply(csIp, 200, "2001:db8:1:2::77");
    rig.fx->clock.Set(cxNow + 29 * kOneSecond);
    rig.engine->Tick();
    QCOMPARE(rig.started.size(), 1);
    rig.fx->clock.Set(cxNow + 30 * kOneSecond);
    rig.engine->Tick();
    QCOMPARE(rig.started, (QStringList{"Check by interval", "Check by interval"}));
    QVERIFY(rig.WaitIdle());
    QCOMPARE(rig.first.requestCount(csIp), 1);
    QCOMPARE(rig.v6.requestCount(csIp), 2);
    QCOMPARE(rig.engine->Schedule().RetryOf(6).backOff.Failures(), 0);
    QVERIFY(rig.events.isEmpty());
    QCOMPARE(rig.lines.size(), 1); // the failure was told once
    QVERIFY(
        rig.statuses.last().endsWith(QLatin1String(", IPv6 prefix [2001:db8:1:2::/64] for 24h0m")));
}

// No route to the IPv6 internet: said in the status line, neither a failure nor a wait.
void TestTrust::ipv6WithoutRouteIsNoFailure() {
    TrustRig rig("IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", cxNow - kOneDay),
                 "[Check]\r\nWatchIpv6=1\r\n");
    rig.first.reply(csIp, 200, "203.0.113.7");
    // The helper tells of the missing route as of any failure, in its own words.
    const QString helper = rig.fx->DataFolder() + QStringLiteral("no-route-fetch");
    rig.fx->WriteFile(helper, "#!/bin/sh\ncat >/dev/null\necho 'wanolog-fetch: " +
                                  QByteArray(kNoIpv6Route) + "' >&2\nexit 1\n");
    QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    rig.engine->Probe(6).Client().helper = helper;
    QVERIFY(rig.Check());
    QCOMPARE(rig.statuses.last(),
             QStringLiteral("WAN IP is [203.0.113.7] for 24h0m, no IPv6 route"));
    QVERIFY(rig.lines.isEmpty());
    QCOMPARE(rig.engine->Schedule().RetryOf(6).backOff.Failures(), 0);
    QVERIFY(rig.engine->State().session6.noRoute);
    QVERIFY(rig.engine->Schedule().RetryOf(6).cause.isEmpty());
    QVERIFY(!rig.engine->Schedule().RetryDue(6, cxNow + kOneMinute, rig.engine->Options()));
}

QTEST_GUILESS_MAIN(TestTrust)
#include "tst_trust.moc"
