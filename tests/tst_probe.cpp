// The IP probe (engine/IpProbe) and the watch engine's evaluation of its reply, against an
// echo server of our own on 127.0.0.1: real sockets, the real HTTP helper, a fixed clock, no
// window. What the window shows of the engine's signals is tst_windowsignals' part.

#include "engine/IpProbe.h"
#include "engine/WatchEngine.h"
#include "history/HistoryData.h"
#include "platform/core/FetchClient.h"
#include "support/EngineFixture.h"
#include "support/EngineSignals.h"
#include "support/LoopbackHttpServer.h"
#include "util/AppEvents.h"
#include "util/Errors.h"
#include "util/TextFormats.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace wanolog;
using wanolog::test::DateLine;
using wanolog::test::EngineFixture;
using wanolog::test::EngineSignals;
using wanolog::test::LoopbackHttpServer;

namespace {

constexpr int ciWaitMs = 5000;

const Moment cxNow = EngineFixture::At(2026, 3, 1, 8, 0);

QByteArray KnownAddress(const QString& address, Moment changedLast, Moment runLast = kNever) {
    QByteArray lines =
        "IpAddress=" + address.toUtf8() + "\r\n" + DateLine("ChangedLast", changedLast);
    if (runLast > kNever)
        lines += DateLine("RunLast", runLast);
    return lines;
}

// Until the probe is over and its client has closed the request (its events have all run).
// A source of another kind than the echo services: it answers its fixed reply from the
// event loop, and counts how often it was asked.
class FixedSource final : public AddressSource {
public:
    FixedSource(IpProbe& probe, QString host, QByteArray reply)
        : probe(probe), host(std::move(host)), reply(std::move(reply)) {}
    QString Name() const override { return QStringLiteral("fixed ") + host; }
    QString Origin() const override { return QStringLiteral("fixed ") + host; }
    void Ask(int, qsizetype) override {
        ++asked;
        QTimer::singleShot(0, &probe, [this] {
            probe.OnSourceReply(reply);
            probe.OnSourceFinished();
        });
    }
    bool Busy() const override { return false; }
    QString Error() const override { return {}; }
    int asked = 0;

private:
    IpProbe& probe;
    QString host;
    QByteArray reply;
};

bool WaitProbeIdle(IpProbe& probe, int ms = ciWaitMs) {
    QDeadlineTimer deadline(ms);
    while ((probe.Running() || probe.Client().Busy()) && !deadline.hasExpired())
        QTest::qWait(5);
    return !probe.Running() && !probe.Client().Busy();
}

// A watch engine whose echo service is the test's own server at /ip, and what its signals
// said, in order.
class ProbeRig : public EngineSignals {
public:
    // general: more [General] lines (the known address and its times); sections: further
    // sections of the settings file.
    explicit ProbeRig(const QByteArray& general = QByteArray(),
                      const QByteArray& sections = QByteArray()) {
        const QByteArray ini =
            "[General]\r\nIpEchoUrl=" + server.url(QStringLiteral("/ip")).toLatin1() + "\r\n" +
            general + sections;
        fx = std::make_unique<EngineFixture>(ini, cxNow);
        engine = fx->engine.get();
        Record(engine);
        // Whether the request was still open when the check was over.
        QObject::connect(engine, &WatchEngine::CheckEnded, &receiver,
                         [this] { endedWhileBusy << engine->Probe().Client().Busy(); });
    }

    // Starts a check with the given cause the way the program comes to it: the start-up
    // check when the checks begin, "check now", or a tick with only that rule on.
    void Start(const QString& cause) {
        if (cause == CheckCause::Manual) {
            engine->CheckNow();
            return;
        }
        if (cause == CheckCause::Startup) {
            fx->Options([](WatchOptions& o) { o.checkStartup = true; });
            engine->BeginChecks();
            return;
        }
        fx->Options([&](WatchOptions& o) {
            o.checkStartup = false;
            o.checkInterval = cause == CheckCause::Interval;
            o.intervalHours = 0; // a minute after the latest address
            o.intervalMinutes = 0;
            o.checkDaily = cause == CheckCause::Daily;
            o.dailyHour = 0;
            o.dailyMinute = 0;
        });
        engine->Schedule().dailyCheckDone = false;
        engine->Tick();
    }

    // One check with the given cause, to its end.
    bool Check(const QString& cause = CheckCause::Interval) {
        const qsizetype before = started.size();
        Start(cause);
        if (started.size() != before + 1 || started.last() != cause) {
            qWarning() << "no check" << cause << "started:" << started;
            return false;
        }
        return WaitIdle();
    }

    bool WaitIdle(int ms = ciWaitMs) { return WaitProbeIdle(engine->Probe(), ms); }

    int Requests() const { return server.requestCount(QStringLiteral("/ip")); }
    const WatchState& State() const { return engine->State(); }
    QString Where() const { return QStringLiteral("127.0.0.1:%1").arg(server.port()); }

    LoopbackHttpServer server;
    std::unique_ptr<EngineFixture> fx;
    WatchEngine* engine = nullptr;
    QList<bool> endedWhileBusy;
};

} // namespace

class TestProbe : public QObject {
    Q_OBJECT

private slots:
    // The times in the status line in the C locale's short format ("08:00:00").
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void replyOfTwentyBytesIsIgnored_data();
    void replyOfTwentyBytesIsIgnored();
    void replyComparedWithKnownAddress_data();
    void replyComparedWithKnownAddress();
    void nonSuccessStatusIsIgnored_data();
    void nonSuccessStatusIsIgnored();
    void constantBeyondLimit_data();
    void constantBeyondLimit();
    void constantAtTheLimit_data();
    void constantAtTheLimit();
    void silentServerEndsRequest();
    void checkNowWhileOutstanding();
    void evaluationErrorReachesErrorPath_data();
    void evaluationErrorReachesErrorPath();
    void replyNotAnAddressIsAFailedAttempt_data();
    void replyNotAnAddressIsAFailedAttempt();
    void failureReasonIsAPlainLine_data();
    void failureReasonIsAPlainLine();
    void failureToldOnceUntilAnAddress();
    void servicesAskedInOrder_data();
    void servicesAskedInOrder();
    void probeAsksServicesInOrder_data() { servicesAskedInOrder_data(); }
    void probeAsksServicesInOrder();
    void automaticChecksBackOff();
    void helperMissingIsAFailedAttempt();
    void anotherKindConfirms_data();
    void anotherKindConfirms();
};

void TestProbe::replyOfTwentyBytesIsIgnored_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("evaluated");
    QTest::newRow("19 bytes") << QByteArray("2001:db8:85a3::8a2e") << true;
    QTest::newRow("20 bytes") << QByteArray("2001:db8:85a3::8a2e\n") << false;
    QTest::newRow("an error page") << QByteArray("<html><body>Bad Gateway</body></html>") << false;
}

void TestProbe::replyOfTwentyBytesIsIgnored() {
    QFETCH(QByteArray, body);
    QFETCH(bool, evaluated);
    const Moment xRunBefore = cxNow - kOneDay;
    ProbeRig rig(DateLine("RunLast", xRunBefore));
    rig.server.reply(QStringLiteral("/ip"), 200, body);
    // The download stops at twenty bytes.
    QCOMPARE(rig.engine->Probe().Client().maxBody, IpProbe::kMaxReply);
    QCOMPARE(IpProbe::kMaxReply, qsizetype(20));

    QVERIFY(rig.Check(CheckCause::Startup));

    QCOMPARE(rig.Requests(), 1);
    QCOMPARE(rig.ended, 1);
    if (evaluated) {
        QCOMPARE(rig.statuses,
                 QStringList{QStringLiteral("WAN IP is [") + QString::fromLatin1(body.trimmed()) +
                             QStringLiteral("] for 0min")});
        QCOMPARE(rig.State().runLast, cxNow);
        QCOMPARE(rig.State().address, QString::fromLatin1(body));
        QCOMPARE(rig.addresses, QStringList{QString::fromLatin1(body)});
        QCOMPARE(rig.replies, (QList<QPair<bool, bool>>{{false, true}}));
        QVERIFY(!rig.engine->Schedule().startupCheckPending);
        QCOMPARE(rig.lines,
                 QStringList{"20260301080000;1;" + QString::fromLatin1(body) + ";Startup check"});
    } else {
        // A failed attempt: told, nothing else changes.
        const QString what = rig.Where() + QStringLiteral(": the reply is not an address");
        QCOMPARE(rig.statuses, QStringList{"No address since 08:00:00 from " + what});
        QCOMPARE(rig.State().runLast, xRunBefore);
        QCOMPARE(rig.State().address, QStringLiteral("0.0.0.0"));
        QVERIFY(rig.addresses.isEmpty());
        QVERIFY(rig.replies.isEmpty());
        QVERIFY(rig.engine->Schedule().startupCheckPending);
        QCOMPARE(rig.lines, QStringList{"Error getting IP address: " + what});
    }
}

void TestProbe::replyComparedWithKnownAddress_data() {
    QTest::addColumn<QString>("known");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("address");  // the reply text as evaluated
    QTest::addColumn<int>("sinceMinutes"); // the known address seen first that long ago
    QTest::addColumn<QString>("status");   // the status line after

    QTest::newRow("blanks and line end around")
        << "203.0.113.7" << QByteArray(" 203.0.113.7\r\n") << false << "203.0.113.7" << 90
        << "WAN IP is [203.0.113.7] for 1h30m";
    // The reply in its canonical form, against an address from an older settings file.
    QTest::newRow("ASCII letters of another case")
        << "2001:DB8::ABCD" << QByteArray("2001:db8:0::ABCD") << false << "2001:db8::abcd" << 90
        << "WAN IP is [2001:db8::abcd] for 1h30m";
    // The IPv4 watch takes an IPv4-mapped reply as the IPv4 address, however it is spelt.
    QTest::newRow("the known address, IPv4-mapped")
        << "198.51.100.1" << QByteArray("::ffff:198.51.100.1") << false << "198.51.100.1" << 90
        << "WAN IP is [198.51.100.1] for 1h30m";
    QTest::newRow("the known address, IPv4-mapped in hex")
        << "198.51.100.1" << QByteArray("::ffff:c633:6401\n") << false << "198.51.100.1" << 90
        << "WAN IP is [198.51.100.1] for 1h30m";
    QTest::newRow("the reply against the IPv4-mapped spelling of an older file")
        << "::ffff:198.51.100.1" << QByteArray("198.51.100.1") << false << "198.51.100.1" << 90
        << "WAN IP is [198.51.100.1] for 1h30m";
    QTest::newRow("another address, IPv4-mapped")
        << "198.51.100.1" << QByteArray("::FFFF:c633:6409") << true << "198.51.100.9" << 90
        << "WAN IP is [198.51.100.9] for 0min";
    QTest::newRow("another address") << "203.0.113.7" << QByteArray("203.0.113.70") << true
                                     << "203.0.113.70" << 90 << "WAN IP is [203.0.113.70] for 0min";
    // A new address counts from now, however long the old one was seen.
    QTest::newRow("another address after 3 days")
        << "203.0.113.7" << QByteArray("203.0.113.9") << true << "203.0.113.9" << 3 * 1440
        << "WAN IP is [203.0.113.9] for 0min";
}

void TestProbe::replyComparedWithKnownAddress() {
    QFETCH(QString, known);
    QFETCH(QByteArray, body);
    QFETCH(bool, changed);
    QFETCH(QString, address);
    QFETCH(int, sinceMinutes);
    QFETCH(QString, status);
    const Moment xChanged = cxNow - sinceMinutes * kOneMinute;
    ProbeRig rig(KnownAddress(known, xChanged));
    rig.server.reply(QStringLiteral("/ip"), 200, body);
    QCOMPARE(rig.State().constantLast, xChanged);

    QVERIFY(rig.Check());

    QCOMPARE(rig.State().runLast, cxNow);
    if (changed) {
        const QString record = "20260301080000;1;" + address + ";Check by interval";
        QCOMPARE(rig.State().address, address);
        QCOMPARE(rig.addresses, QStringList{address});
        QCOMPARE(rig.State().changedLast, cxNow);
        QCOMPARE(rig.State().constantLast, cxNow);
        QCOMPARE(rig.lines, QStringList{record});
        QCOMPARE(rig.events, QStringList{record});
        QCOMPARE(rig.fx->ReadFile(rig.fx->HistoryPath()), record.toUtf8() + "\r\n");
    } else {
        // Unchanged and inside the limit: nothing is recorded, the known text stays.
        QCOMPARE(rig.State().address, known);
        QVERIFY(rig.addresses.isEmpty());
        QCOMPARE(rig.State().changedLast, xChanged);
        QVERIFY(rig.lines.isEmpty());
        QVERIFY(rig.events.isEmpty());
        QVERIFY(!QFile::exists(rig.fx->HistoryPath()));
    }
    QCOMPARE(rig.statuses, QStringList{status});
    QCOMPARE(rig.replies, (QList<QPair<bool, bool>>{{false, false}}));
}

void TestProbe::nonSuccessStatusIsIgnored_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("404") << 404 << QByteArray("Not Found");
    QTest::newRow("500") << 500 << QByteArray("");
    QTest::newRow("502") << 502 << QByteArray("Bad Gateway");
}

void TestProbe::nonSuccessStatusIsIgnored() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    ProbeRig rig("IpAddress=203.0.113.7\r\n");
    rig.server.reply(QStringLiteral("/ip"), status, body);

    QVERIFY(rig.Check(CheckCause::Startup));

    QCOMPARE(rig.Requests(), 1);
    QCOMPARE(rig.State().address, QStringLiteral("203.0.113.7"));
    const QString what = rig.Where() + QStringLiteral(": HTTP status %1").arg(status);
    QCOMPARE(rig.statuses, QStringList{"No address since 08:00:00 from " + what});
    QCOMPARE(rig.State().runLast, kNever);
    QVERIFY(rig.replies.isEmpty());
    QVERIFY(rig.engine->Schedule().startupCheckPending);
    QCOMPARE(rig.lines, QStringList{"Error getting IP address: " + what});
}

void TestProbe::constantBeyondLimit_data() {
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("elapsedMinutes");
    QTest::addColumn<QString>("firstDetail"); // empty: no constant-IP record
    QTest::addColumn<QString>("secondDetail");
    QTest::addColumn<QString>("status"); // after the first check
    QTest::addColumn<QString>("stamp");  // of the records: the first sighting

    QTest::newRow("4 days, 1 minute beyond") << 4 << 0 << 0 << 4 * 1440 + 1 << "96h1m"
                                             << "96h2m"
                                             << "WAN IP is [203.0.113.7] for 96h1m"
                                             << "20260225075900";
    QTest::newRow("4 days, 2 minutes short") << 4 << 0 << 0 << 4 * 1440 - 2 << ""
                                             << ""
                                             << "WAN IP is [203.0.113.7] for 95h58m"
                                             << "20260225080200";
    QTest::newRow("no limit") << 0 << 0 << 0 << 5 << "5min"
                              << "6min"
                              << "WAN IP is [203.0.113.7] for 5min"
                              << "20260301075500";
    QTest::newRow("hours above 23 count") << 0 << 30 << 0 << 30 * 60 + 1 << "30h1m"
                                          << "30h2m"
                                          << "WAN IP is [203.0.113.7] for 30h1m"
                                          << "20260228015900";
}

QByteArray LimitSection(int days, int hours, int minutes) {
    return QStringLiteral("[Action]\r\nIpFixLimitDay=%1\r\nIpFixLimitHour=%2\r\n"
                          "IpFixLimitMinute=%3\r\n")
        .arg(days)
        .arg(hours)
        .arg(minutes)
        .toLatin1();
}

// The same address past the limit is recorded as constant, and again at the next
// evaluation: its reference point does not move.
void TestProbe::constantBeyondLimit() {
    QFETCH(int, days);
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, elapsedMinutes);
    QFETCH(QString, firstDetail);
    QFETCH(QString, secondDetail);
    QFETCH(QString, status);
    QFETCH(QString, stamp);
    const Moment xSince = cxNow - elapsedMinutes * kOneMinute;
    ProbeRig rig(KnownAddress(QStringLiteral("203.0.113.7"), xSince),
                 LimitSection(days, hours, minutes));
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    QCOMPARE(rig.engine->Options().constantLimitDays, days);
    QCOMPARE(rig.engine->Options().constantLimitHours, hours);
    QCOMPARE(rig.engine->Options().constantLimitMinutes, minutes);

    QVERIFY(rig.Check());
    QCOMPARE(rig.statuses, QStringList{status});
    rig.fx->clock.Set(cxNow + kOneMinute);
    QVERIFY(rig.Check(CheckCause::Daily));

    QCOMPARE(rig.State().constantLast, xSince);
    QCOMPARE(rig.State().changedLast, xSince);
    QVERIFY(rig.addresses.isEmpty());
    if (firstDetail.isEmpty()) {
        QVERIFY(rig.lines.isEmpty());
        QVERIFY(rig.events.isEmpty());
        QVERIFY(!QFile::exists(rig.fx->HistoryPath()));
    } else {
        // The record carries the reference point and the check's cause.
        const QStringList records{stamp + ";2;" + firstDetail + ";Check by interval",
                                  stamp + ";2;" + secondDetail + ";Check by time"};
        QCOMPARE(rig.lines, records);
        QCOMPARE(rig.events, records);
        QCOMPARE(rig.fx->ReadFile(rig.fx->HistoryPath()),
                 (records.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    }
}

void TestProbe::constantAtTheLimit_data() {
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("pastSeconds"); // the check's distance beyond the limit
    QTest::addColumn<QString>("detail");  // empty: no constant-IP record
    QTest::addColumn<QString>("stamp");

    QTest::newRow("4 days: exactly at the limit") << 4 << 0 << 0 << 0 << ""
                                                  << "20260225080000";
    QTest::newRow("4 days: one second past") << 4 << 0 << 0 << 1 << "96h0m"
                                             << "20260225080000";
    QTest::newRow("1 h 30 min: exactly at the limit") << 0 << 1 << 30 << 0 << ""
                                                      << "20260301063000";
    QTest::newRow("1 h 30 min: one second past") << 0 << 1 << 30 << 1 << "1h30m"
                                                 << "20260301063000";
    QTest::newRow("2 days 23 h 59 min: exactly at the limit") << 2 << 23 << 59 << 0 << ""
                                                              << "20260226080100";
    QTest::newRow("2 days 23 h 59 min: one second past") << 2 << 23 << 59 << 1 << "71h59m"
                                                         << "20260226080100";
}

// The limit is a span the address must exceed: a check exactly at its end records nothing,
// a check one second later records the constant address once.
void TestProbe::constantAtTheLimit() {
    QFETCH(int, days);
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, pastSeconds);
    QFETCH(QString, detail);
    QFETCH(QString, stamp);
    const int limitMinutes = (days * 24 + hours) * 60 + minutes;
    const Moment xSince = cxNow - limitMinutes * kOneMinute;
    ProbeRig rig(KnownAddress(QStringLiteral("203.0.113.7"), xSince),
                 LimitSection(days, hours, minutes));
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    QCOMPARE(DateTimeStamp(DayCountOf(rig.State().constantLast)), stamp);
    rig.fx->clock.Set(cxNow + pastSeconds * kOneSecond);

    QVERIFY(rig.Check());

    QCOMPARE(rig.statuses.size(), 1);
    if (detail.isEmpty()) {
        // Nothing recorded: no list line, no event, no history file.
        QVERIFY2(rig.lines.isEmpty() && rig.events.isEmpty() &&
                     !QFile::exists(rig.fx->HistoryPath()),
                 qPrintable(rig.lines.join(QLatin1Char('|'))));
    } else {
        const QString record = stamp + ";2;" + detail + ";Check by interval";
        QCOMPARE(rig.lines, QStringList{record});
        QCOMPARE(rig.events, QStringList{record});
    }
    QCOMPARE(rig.State().constantLast, xSince);
}

void TestProbe::silentServerEndsRequest() {
    const Moment xRun = cxNow - 5 * kOneMinute;
    ProbeRig rig(KnownAddress(QStringLiteral("203.0.113.7"), xRun, xRun));
    rig.server.hang(QStringLiteral("/ip"));
    FetchClient& client = rig.engine->Probe().Client();
    QCOMPARE(client.timeoutMs, 30000); // the program's own time-out
    client.timeoutMs = 300;

    rig.Start(CheckCause::Interval);
    QCOMPARE(rig.started, QStringList{CheckCause::Interval});
    QVERIFY(rig.engine->CheckRunning());
    QVERIFY(rig.WaitIdle());

    QCOMPARE(rig.Requests(), 1);
    const QString what = rig.Where() + QStringLiteral(": timed out");
    QCOMPARE(rig.statuses, QStringList{"No address since 08:00:00 from " + what});
    QCOMPARE(rig.State().runLast, xRun);
    QCOMPARE(rig.State().changedLast, xRun);
    QCOMPARE(rig.State().address, QStringLiteral("203.0.113.7"));
    QCOMPARE(rig.lines, QStringList{"Error getting IP address: " + what});
    // The end of the request ended the check: after the request, not before.
    QCOMPARE(rig.endedWhileBusy, QList<bool>{false});
}

// "check now" during the start-up check: no second request; the running check becomes the
// user's, whose reply is the answer (told as manual), and it ends with the reply itself,
// before the end of the request.
void TestProbe::checkNowWhileOutstanding() {
    ProbeRig rig;
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    rig.Start(CheckCause::Startup);
    QVERIFY(rig.engine->CheckRunning());
    QVERIFY(rig.engine->Schedule().startupCheckPending);
    QVERIFY(!rig.engine->ManualCheck());

    rig.engine->CheckNow();
    QVERIFY(rig.engine->ManualCheck());
    QCOMPARE(rig.engine->CheckCauseText(), QStringLiteral("Manual check"));
    QVERIFY(rig.WaitIdle());
    QTest::qWait(50); // room for a second request, if one had been started

    QCOMPARE(rig.started, QStringList{CheckCause::Startup}); // no second check started
    QCOMPARE(rig.Requests(), 1);
    QCOMPARE(rig.ended, 1);
    QCOMPARE(rig.endedWhileBusy, QList<bool>{true});
    QCOMPARE(rig.State().address, QStringLiteral("203.0.113.7"));
    QCOMPARE(rig.replies, (QList<QPair<bool, bool>>{{true, true}}));
    QVERIFY(!rig.engine->Schedule().startupCheckPending);
    QCOMPARE(rig.lines, QStringList{"20260301080000;1;203.0.113.7;Manual check"});
}

void TestProbe::evaluationErrorReachesErrorPath_data() {
    QTest::addColumn<bool>("throughClient");
    QTest::newRow("a reply handed in: escapes OnSourceReply") << false;
    QTest::newRow("a reply through the client: Failed") << true;
}

// wanolog.ini cannot be written: the error is not swallowed. The evaluation ends there:
// the record is in the list, but the start-up check is still owed and no reply is told.
void TestProbe::evaluationErrorReachesErrorPath() {
    QFETCH(bool, throughClient);
    ProbeRig rig;
    QFile::remove(rig.fx->IniPath());
    QVERIFY(QDir().mkpath(rig.fx->IniPath())); // a folder where the file should be
    IpProbe& probe = rig.engine->Probe();
    if (throughClient) {
        rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.9");
        QVERIFY(rig.Check(CheckCause::Startup));
        QCOMPARE(rig.failures.size(), 1);
        QVERIFY2(rig.failures.first().contains(rig.fx->IniPath()),
                 qPrintable(rig.failures.first()));
    } else {
        rig.server.hang(QStringLiteral("/ip"));
        rig.Start(CheckCause::Startup);
        QVERIFY(probe.Running());
        QString message;
        try {
            probe.OnSourceReply("203.0.113.9");
        } catch (const EFileError&) {
            message = ErrorMessage(std::current_exception());
        }
        QVERIFY2(message.contains(rig.fx->IniPath()), qPrintable(message));
        QVERIFY(rig.failures.isEmpty());
        // The request the reply stood for ends without a word more.
        probe.Client().Abort();
        QVERIFY(rig.WaitIdle());
        QCOMPARE(rig.statuses.size(), 1);
    }

    QCOMPARE(rig.lines, QStringList{"20260301080000;1;203.0.113.9;Startup check"});
    QVERIFY(rig.events.isEmpty());
    QVERIFY(rig.replies.isEmpty());
    QVERIFY(rig.engine->Schedule().startupCheckPending);
    QCOMPARE(rig.ended, 1);
    // The probe and its client are ready for the next check.
    QVERIFY(!probe.Running());
    QVERIFY(!probe.Client().Busy());
    const int requests = rig.Requests(); // the request handed in may not have come
    rig.server.reply(QStringLiteral("/ip"), 503, "");
    QVERIFY(rig.Check(CheckCause::Manual));
    QCOMPARE(rig.Requests(), requests + 1);
    QCOMPARE(rig.ended, 2);
}

void TestProbe::replyNotAnAddressIsAFailedAttempt_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks and a line end") << QByteArray(" \t\r\n");
    QTest::newRow("HTML") << QByteArray("<html>");
    QTest::newRow("a word") << QByteArray("Forbidden");
    QTest::newRow("a 19-byte error text") << QByteArray("Too many requests!!");
    QTest::newRow("letters beyond ASCII") << QByteArray("\xC3\x84x");
    QTest::newRow("address with a leading zero") << QByteArray("203.0.113.07");
    // Nothing is cut at a NUL, and control bytes are no blanks.
    QTest::newRow("an address, a NUL and more") << QByteArray("198.51.100.1\0tail", 17);
    QTest::newRow("the known address and a NUL") << QByteArray("203.0.113.7\0\n", 13);
    QTest::newRow("a control byte before") << QByteArray("\x01"
                                                         "198.51.100.1");
    QTest::newRow("an escape after") << QByteArray("198.51.100.1\x1b\r\n");
}

// No record, no settings write, no event (no popup, no blink), no line run; the address
// and every time stay. What failed is told.
void TestProbe::replyNotAnAddressIsAFailedAttempt() {
    QFETCH(QByteArray, body);
    const Moment xBefore = cxNow - 2 * kOneDay;
    ProbeRig rig(KnownAddress(QStringLiteral("203.0.113.7"), xBefore, xBefore),
                 "[Action]\r\nIpNewMessage=1\r\nIpNewExec=1\r\n"
                 "IpNewExecLine=/usr/bin/reset-router\r\n");
    rig.server.reply(QStringLiteral("/ip"), 200, body);
    QVERIFY(rig.engine->Options().newRunLine);
    const QByteArray iniBefore = rig.fx->ReadFile(rig.fx->IniPath());

    QVERIFY(rig.Check());

    QCOMPARE(rig.Requests(), 1);
    QCOMPARE(rig.State().address, QStringLiteral("203.0.113.7"));
    QCOMPARE(rig.State().runLast, xBefore);
    QCOMPARE(rig.State().changedLast, xBefore);
    QCOMPARE(rig.State().constantLast, xBefore);
    QVERIFY(!QFile::exists(rig.fx->HistoryPath()));
    QCOMPARE(rig.fx->ReadFile(rig.fx->IniPath()), iniBefore);
    QVERIFY(rig.fx->runner.lines.isEmpty());
    QVERIFY(rig.events.isEmpty());
    QVERIFY(rig.addresses.isEmpty());
    QVERIFY(rig.replies.isEmpty());
    const QString what = rig.Where() + QStringLiteral(": the reply is not an address");
    QCOMPARE(rig.statuses, QStringList{"No address since 08:00:00 from " + what});
    QCOMPARE(rig.known, QList<bool>{false});
    QVERIFY(rig.State().session4.failing);
    QCOMPARE(rig.lines, QStringList{"Error getting IP address: " + what});
}

void TestProbe::failureReasonIsAPlainLine_data() {
    QTest::addColumn<QString>("helper");    // the helper's file name in the test's folder
    QTest::addColumn<QByteArray>("script"); // its text; empty: no such file
    QTest::addColumn<QString>("reason");    // the reason told, ';' turned into ','; %1: the folder

    // A reason that would read as a record of a new address were its ';' kept.
    QTest::newRow("the helper's reason")
        << "fetch"
        << QByteArray("#!/bin/sh\ncat >/dev/null\n"
                      "echo 'wanolog-fetch: refused;1;203.0.113.66;x' >&2\nexit 7\n")
        << "refused,1,203.0.113.66,x";
    QTest::newRow("the helper's path") << "no;such;1;helper" << QByteArray()
                                       << "The HTTP helper %1/no,such,1,helper cannot be run";
}

// A failure's reason holding ';': the list line stays a plain line (no ';' in it, so the
// list does not read it as a record), and the status line says the same.
void TestProbe::failureReasonIsAPlainLine() {
    QFETCH(QString, helper);
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    ProbeRig rig;
    const QString folder = rig.fx->dir.path();
    const QString path = folder + QLatin1Char('/') + helper;
    if (!script.isEmpty()) {
        rig.fx->WriteFile(path, script);
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    rig.engine->Probe().Client().helper = path;

    QVERIFY(rig.Check());

    QCOMPARE(rig.Requests(), 0);
    const QString what = rig.Where() + QStringLiteral(": ") +
                         QString(reason)
                             .replace(QStringLiteral("%1"), folder)
                             .replace(QLatin1Char(';'), QLatin1Char(','));
    QCOMPARE(rig.lines, QStringList{"Error getting IP address: " + what});
    QCOMPARE(rig.statuses, QStringList{"No address since 08:00:00 from " + what});
    const QString line = rig.lines.first();
    QVERIFY(!line.contains(QLatin1Char(';')));
    QCOMPARE(HistoryRecord::FromLine(line).kind, HistoryKind::Info);
    QVERIFY(!QFile::exists(rig.fx->HistoryPath()));
}

// One list line for a run of failures; the address known again ends the run, and the next
// failure after it is told again.
void TestProbe::failureToldOnceUntilAnAddress() {
    ProbeRig rig(KnownAddress(QStringLiteral("203.0.113.7"), cxNow - kOneDay));
    const QString where = rig.Where() + QStringLiteral(": ");

    rig.server.reply(QStringLiteral("/ip"), 503, "203.0.113.7");
    QVERIFY(rig.Check());
    rig.fx->clock.Set(cxNow + 10 * kOneMinute);
    rig.server.reply(QStringLiteral("/ip"), 200, "<html>");
    QVERIFY(rig.Check());
    // Unknown since the first failure.
    QCOMPARE(rig.statuses.last(),
             "No address since 08:00:00 from " + where + "the reply is not an address");
    QCOMPARE(rig.lines, QStringList{"Error getting IP address: " + where + "HTTP status 503"});
    QCOMPARE(rig.known, (QList<bool>{false, false}));
    QVERIFY(rig.State().session4.failing);

    rig.fx->clock.Set(cxNow + 20 * kOneMinute);
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    QVERIFY(rig.Check());
    QCOMPARE(rig.statuses.last(), QStringLiteral("WAN IP is [203.0.113.7] for 24h20m"));
    QCOMPARE(rig.known, (QList<bool>{false, false, true}));
    QVERIFY(!rig.State().session4.failing);
    QCOMPARE(rig.lines.size(), 1);

    rig.fx->clock.Set(cxNow + 30 * kOneMinute);
    rig.server.reply(QStringLiteral("/ip"), 404, "");
    QVERIFY(rig.Check());
    QCOMPARE(rig.statuses.last(), "No address since 08:30:00 from " + where + "HTTP status 404");
    QCOMPARE(rig.lines, (QStringList{"Error getting IP address: " + where + "HTTP status 503",
                                     "Error getting IP address: " + where + "HTTP status 404"}));
    QCOMPARE(rig.known, (QList<bool>{false, false, true, false}));
    QCOMPARE(rig.statuses.size(), 4);
}

void TestProbe::servicesAskedInOrder_data() {
    // Each service: a path on the test's server with its answer, or "refused".
    QTest::addColumn<QStringList>("services"); // "<path> <status> <body>" or "refused"
    QTest::addColumn<QStringList>("asked");    // the paths that got a request, in order
    QTest::addColumn<QString>("told");         // the failure told; empty: an address came

    QTest::newRow("the first answers")
        << QStringList{"/a 200 203.0.113.9", "/b 200 198.51.100.1"} << QStringList{"/a"} << "";
    QTest::newRow("the first fails, the second answers")
        << QStringList{"/a 503 203.0.113.1", "/b 200 203.0.113.9"} << QStringList{"/a", "/b"} << "";
    QTest::newRow("refused, not an address, then an address")
        << QStringList{"refused", "/b 200 <html>", "/c 200 203.0.113.9"} << QStringList{"/b", "/c"}
        << "";
    QTest::newRow("all fail: the last one is told")
        << QStringList{"/a 200 Forbidden", "refused", "/c 502 x"} << QStringList{"/a", "/c"}
        << "/c HTTP status 502";
}

// The services' URLs, each path set up on the server; "refused" is a closed port.
static QStringList ServiceUrls(LoopbackHttpServer& server, const QStringList& services) {
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost, 0))
        return {};
    const quint16 closedPort = closed.serverPort();
    closed.close();
    QStringList urls;
    for (const QString& service : services) {
        if (service == QStringLiteral("refused")) {
            urls << QStringLiteral("http://127.0.0.1:%1/ip").arg(closedPort);
            continue;
        }
        const QStringList parts = service.split(QLatin1Char(' '));
        server.reply(parts[0], parts[1].toInt(), parts[2].toLatin1());
        urls << server.url(parts[0]);
    }
    return urls;
}

void TestProbe::servicesAskedInOrder() {
    QFETCH(QStringList, services);
    QFETCH(QStringList, asked);
    QFETCH(QString, told);
    ProbeRig rig("IpAddress=203.0.113.7\r\n");
    const QStringList urls = ServiceUrls(rig.server, services);
    QCOMPARE(urls.size(), services.size());
    rig.fx->Options([&](WatchOptions& o) { o.echoUrls = urls.join(QStringLiteral("  ")); });

    QVERIFY(rig.Check(CheckCause::Daily));

    QCOMPARE(rig.server.targets(), asked);
    QCOMPARE(rig.ended, 1);
    if (told.isEmpty()) {
        QCOMPARE(rig.State().address, QStringLiteral("203.0.113.9"));
        // The record names the check's cause, whichever service answered.
        QCOMPARE(rig.lines, QStringList{"20260301080000;1;203.0.113.9;Check by time"});
        QVERIFY(rig.known.isEmpty());
    } else {
        const QString what = rig.Where() + QStringLiteral(": ") + told.section(QLatin1Char(' '), 1);
        QCOMPARE(rig.statuses, QStringList{"No address since 08:00:00 from " + what});
        QCOMPARE(rig.lines, QStringList{"Error getting IP address: " + what});
        QCOMPARE(rig.State().address, QStringLiteral("203.0.113.7"));
        QCOMPARE(rig.known, QList<bool>{false});
    }
}

// The probe alone: one check at a time, the services in order, one answer at the end.
void TestProbe::probeAsksServicesInOrder() {
    QFETCH(QStringList, services);
    QFETCH(QStringList, asked);
    QFETCH(QString, told);
    LoopbackHttpServer server;
    const QStringList urls = ServiceUrls(server, services);
    QCOMPARE(urls.size(), services.size());
    IpProbe probe;
    QStringList addresses;
    QStringList failed; // "<service> <reason>"
    probe.OnAddress = [&](const QString& address) { addresses << address; };
    probe.OnFailed = [&](const QString& service, const QString& reason) {
        failed << service + QLatin1Char(' ') + reason;
    };

    IpProbe::Request request;
    request.sources = MakeSources(urls, probe.Client());
    QVERIFY(!probe.Running());
    QVERIFY(probe.Start(request));
    QVERIFY(probe.Running());
    QVERIFY(!probe.Start(request)); // nothing starts while a check runs
    QVERIFY(WaitProbeIdle(probe));
    QTest::qWait(50); // room for a request too many

    QCOMPARE(server.targets(), asked);
    if (told.isEmpty()) {
        QCOMPARE(addresses, QStringList{QStringLiteral("203.0.113.9")});
        QVERIFY(failed.isEmpty());
    } else {
        QVERIFY(addresses.isEmpty());
        QCOMPARE(failed, QStringList{QStringLiteral("127.0.0.1:%1 ").arg(server.port()) +
                                     told.section(QLatin1Char(' '), 1)});
    }
    // Ready for the next check.
    QVERIFY(probe.Start(request));
    QVERIFY(WaitProbeIdle(probe));
    QCOMPARE(addresses.size() + failed.size(), 2);
}

// After failed automatic attempts the tick waits 30 s, then twice as long; "check now"
// asks at once and leaves that wait unless it gets an address.
void TestProbe::automaticChecksBackOff() {
    ProbeRig rig;
    rig.server.reply(QStringLiteral("/ip"), 503, "");
    auto tickAt = [&](int seconds) {
        rig.fx->clock.Set(cxNow + seconds * kOneSecond);
        rig.engine->Tick();
        return rig.WaitIdle();
    };

    QVERIFY(rig.Check(CheckCause::Startup)); // fails at once, at 0 s
    QCOMPARE(rig.Requests(), 1);
    QVERIFY(tickAt(29));
    QCOMPARE(rig.Requests(), 1);
    QVERIFY(tickAt(30)); // the start-up check again; fails: the next wait is 1 min
    QCOMPARE(rig.Requests(), 2);
    QCOMPARE(rig.started.last(), CheckCause::Startup);
    QVERIFY(tickAt(60));
    QCOMPARE(rig.Requests(), 2);

    rig.fx->clock.Set(cxNow + 70 * kOneSecond);
    QVERIFY(rig.Check(CheckCause::Manual));
    QCOMPARE(rig.Requests(), 3);
    QVERIFY(tickAt(89));
    QCOMPARE(rig.Requests(), 3);
    // Automatic again, right after the manual check: its failure makes the next wait 2 min.
    QVERIFY(tickAt(90));
    QCOMPARE(rig.Requests(), 4);
    QCOMPARE(rig.started.last(), CheckCause::Startup);
    QVERIFY(!rig.engine->ManualCheck());
    QVERIFY(tickAt(209));
    QCOMPARE(rig.Requests(), 4);
    QCOMPARE(rig.engine->Schedule().RetryOf(4).backOff.Failures(), 3);

    // An address from "check now" ends the wait.
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    rig.fx->clock.Set(cxNow + 209 * kOneSecond);
    QVERIFY(rig.Check(CheckCause::Manual));
    QCOMPARE(rig.Requests(), 5);
    QCOMPARE(rig.State().address, QStringLiteral("203.0.113.7"));
    QVERIFY(!rig.engine->Schedule().RetryOf(4).backOff.Waiting(cxNow + 210 * kOneSecond));
    QCOMPARE(rig.engine->Schedule().RetryOf(4).backOff.Failures(), 0);
    QCOMPARE(rig.known.last(), true);
    // Failures told once: the first of the run.
    QCOMPARE(rig.lines.size(), 2);
    QVERIFY(rig.lines.first().startsWith(QStringLiteral("Error getting IP address: ")));
}

// No helper to run the request: a failed attempt like any other (told once, backed off),
// not an error at every tick.
void TestProbe::helperMissingIsAFailedAttempt() {
    ProbeRig rig;
    rig.engine->Probe().Client().helper.clear();
    rig.fx->Options([&](WatchOptions& o) {
        o.echoUrls =
            rig.server.url(QStringLiteral("/a")) + " " + rig.server.url(QStringLiteral("/b"));
    });

    QVERIFY(rig.Check());

    QVERIFY(!rig.engine->CheckRunning());
    QCOMPARE(rig.server.requests().size(), 0);
    QCOMPARE(rig.lines.size(), 1);
    const QString prefix =
        "Error getting IP address: " + rig.Where() + ": The HTTP helper wanolog-fetch";
    QVERIFY2(rig.lines.first().startsWith(prefix), qPrintable(rig.lines.first()));
    QCOMPARE(rig.statuses.size(), 1);
    QVERIFY2(rig.statuses.first().startsWith(QStringLiteral("No address since 08:00:00 from ")),
             qPrintable(rig.statuses.first()));
    QCOMPARE(rig.known, QList<bool>{false});
    QCOMPARE(rig.ended, 1);
    QVERIFY(rig.failures.isEmpty());
    QVERIFY(rig.engine->Schedule().RetryOf(4).backOff.Waiting(cxNow + 29 * kOneSecond));

    // The next tick inside the wait asks nothing and tells nothing.
    rig.fx->clock.Set(cxNow + 20 * kOneSecond);
    rig.engine->Tick();
    QCOMPARE(rig.started.size(), 1);
    QCOMPARE(rig.lines.size(), 1);
}

void TestProbe::anotherKindConfirms_data() {
    QTest::addColumn<bool>("fixedFirst"); // the other kind is asked first
    QTest::addColumn<QByteArray>("fixedSays");
    QTest::addColumn<QString>("address"); // what the check found; empty: contradicted
    QTest::newRow("the same answer from the same host")
        << false << QByteArray("198.51.100.1") << "198.51.100.1";
    QTest::newRow("another answer") << false << QByteArray("198.51.100.2") << QString();
    QTest::newRow("the other kind first") << true << QByteArray("198.51.100.1") << "198.51.100.1";
}

// A new address is confirmed by a source of another origin: an echo service and a source of
// another kind on the same host confirm each other, two echo services there do not.
void TestProbe::anotherKindConfirms() {
    QFETCH(bool, fixedFirst);
    QFETCH(QByteArray, fixedSays);
    QFETCH(QString, address);
    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    server.reply(QStringLiteral("/ip"), 200, "198.51.100.1");
    server.reply(QStringLiteral("/ip2"), 200, "198.51.100.3");
    IpProbe probe;
    QStringList found, contradicted;
    probe.OnAddress = [&](const QString& a) { found << a; };
    probe.OnUnconfirmed = [&](const QString& text) { contradicted << text; };
    probe.OnFailed = [&](const QString& service, const QString& reason) {
        QFAIL(qPrintable(service + QStringLiteral(": ") + reason));
    };
    // The second echo service is on the same host: never asked to confirm.
    AddressSources sources = MakeSources(
        {server.url(QStringLiteral("/ip")), server.url(QStringLiteral("/ip2"))}, probe.Client());
    auto fixed = std::make_shared<FixedSource>(probe, QStringLiteral("127.0.0.1"), fixedSays);
    sources.insert(fixedFirst ? sources.begin() : sources.end(), fixed);
    IpProbe::Request request;
    request.sources = sources;
    request.known = QStringLiteral("203.0.113.7");
    request.confirm = true;
    QVERIFY(probe.Start(request));
    QVERIFY(WaitProbeIdle(probe));

    QCOMPARE(fixed->asked, 1);
    QCOMPARE(server.targets(), QStringList{QStringLiteral("/ip")});
    const QString echo = QStringLiteral("127.0.0.1:%1").arg(server.port());
    if (address.isEmpty()) {
        QVERIFY(found.isEmpty());
        QCOMPARE(contradicted, QStringList{echo + " says 198.51.100.1, fixed 127.0.0.1 says " +
                                           QString::fromLatin1(fixedSays)});
    } else {
        QCOMPARE(found, QStringList{address});
        QVERIFY(contradicted.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
