// The outputs that count: the metrics file in Prometheus's text format (its text exactly, and
// what the engine's checks make of it) and the heartbeats after each check. Echo servers of
// the test's own on loopback, the real HTTP helper, a fixed clock.

#include "Version.h"
#include "engine/MetricsFile.h"
#include "engine/WatchEngine.h"
#include "platform/core/FetchClient.h"
#include "support/EngineFixture.h"
#include "support/EngineSignals.h"
#include "support/LoopbackHttpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using namespace wanolog;
using wanolog::test::EngineFixture;
using wanolog::test::EngineSignals;
using wanolog::test::LoopbackHttpServer;

namespace {

constexpr int ciWaitMs = 8000;
const Moment cxNow = EngineFixture::At(2026, 3, 1, 8, 0);
const QString csIp = QStringLiteral("/ip");
const QString kBuild = QStringLiteral("wanolog_build_info{version=\"" WANOLOG_VERSION_TEXT "\"} 1");

// Unix time of a local date and time, worked out apart from the engine's conversion.
QString Unix(int y, int mo, int d, int h, int mi) {
    return QString::number(QDateTime(QDate(y, mo, d), QTime(h, mi)).toSecsSinceEpoch());
}

// An engine with two IPv4 echo services on two hosts (127.0.0.1 and localhost), the metrics
// file in its data folder, and what its signals said.
class Rig : public EngineSignals {
public:
    // general: more [General] lines, and further sections after them.
    explicit Rig(const QByteArray& general = QByteArray()) {
        QByteArray ini = "[General]\r\n";
        if (!general.contains("MetricsFile="))
            ini += "MetricsFile=wanolog.prom\r\n";
        if (!general.contains("IpEchoUrl="))
            ini +=
                "IpEchoUrl=" + first.url(csIp).toLatin1() + ' ' + SecondUrl().toLatin1() + "\r\n";
        ini += "IpEchoUrl6=" + v6.url(csIp).toLatin1() + "\r\n";
        ini += general;
        fx = std::make_unique<EngineFixture>(ini, cxNow);
        engine = fx->engine.get();
        Record(engine);
        engine->BeginChecks(false);
    }
    QString SecondUrl() const {
        return QStringLiteral("http://localhost:%1%2").arg(second.port()).arg(csIp);
    }
    QString MetricsPath() const { return fx->DataFolder() + QStringLiteral("wanolog.prom"); }

    // One check by interval, to its end (the heartbeat's too).
    bool Check() {
        fx->Options([](WatchOptions& o) {
            o.checkInterval = true;
            o.intervalHours = 0;
            o.intervalMinutes = 0;
        });
        const qsizetype before = started.size();
        engine->Tick();
        if (started.size() != before + 1)
            return false;
        QDeadlineTimer deadline(ciWaitMs);
        auto busy = [this] {
            return engine->CheckRunning() || engine->Probe().Client().Busy() ||
                   engine->Probe(6).Client().Busy() || engine->Heartbeats().Busy();
        };
        while (busy() && !deadline.hasExpired())
            QTest::qWait(5);
        return !busy();
    }
    // The file's series (no comment lines), in order.
    QStringList Series() const {
        QStringList series;
        for (const QString& line : QString::fromUtf8(fx->ReadFile(MetricsPath())).split('\n'))
            if (!line.isEmpty() && !line.startsWith('#'))
                series << line;
        return series;
    }

    LoopbackHttpServer first, second;
    LoopbackHttpServer v6{QHostAddress::LocalHostIPv6};
    std::unique_ptr<EngineFixture> fx;
    WatchEngine* engine = nullptr;
};

} // namespace

class TestMetrics : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void text_data();
    void text();
    void checkFailureAndChange();
    void unconfirmedAndSourceFailures();
    void prefixWatch();
    void unwritableFileToldOnce();
    void heartbeats();
};

void TestMetrics::text_data() {
    QTest::addColumn<bool>("known");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray counters4 = "# HELP wanolog_checks_total Checks since the watcher started, by "
                                 "result: address, failed, unconfirmed.\n"
                                 "# TYPE wanolog_checks_total counter\n"
                                 "wanolog_checks_total{family=\"4\",result=\"address\"} 0\n"
                                 "wanolog_checks_total{family=\"4\",result=\"failed\"} 0\n"
                                 "wanolog_checks_total{family=\"4\",result=\"unconfirmed\"} 0\n";
    const QByteArray changesHelp = "# HELP wanolog_address_changes_total Changes of the address or "
                                   "prefix since the watcher started.\n"
                                   "# TYPE wanolog_address_changes_total counter\n";
    const QByteArray build = "# HELP wanolog_build_info The watcher's version.\n"
                             "# TYPE wanolog_build_info gauge\n"
                             "wanolog_build_info{version=\"1.2.3.4\"} 1\n";
    // Nothing known, nothing checked: the counters at 0 and the version, no empty metric.
    QTest::newRow("nothing known")
        << false
        << counters4 + changesHelp + "wanolog_address_changes_total{family=\"4\"} 0\n" + build;
    QTest::newRow("both watches")
        << true
        << "# HELP wanolog_address_info The public address (family 4) or IPv6 prefix (family 6) "
           "the watch knows.\n"
           "# TYPE wanolog_address_info gauge\n"
           "wanolog_address_info{family=\"4\",address=\"203.0.113.7\"} 1\n"
           "wanolog_address_info{family=\"6\",address=\"2001:db8:1:2::/64\"} 1\n"
           "# HELP wanolog_address_since_timestamp_seconds Since when the known address or "
           "prefix holds, in Unix time.\n"
           "# TYPE wanolog_address_since_timestamp_seconds gauge\n"
           "wanolog_address_since_timestamp_seconds{family=\"4\"} " +
               Unix(2026, 2, 27, 6, 30).toLatin1() +
               "\n"
               "# HELP wanolog_last_check_timestamp_seconds When the last check ended, in Unix "
               "time.\n"
               "# TYPE wanolog_last_check_timestamp_seconds gauge\n"
               "wanolog_last_check_timestamp_seconds{family=\"4\"} " +
               Unix(2026, 3, 1, 8, 0).toLatin1() +
               "\nwanolog_last_check_timestamp_seconds{family=\"6\"} " +
               Unix(2026, 3, 1, 8, 1).toLatin1() +
               "\n"
               "# HELP wanolog_last_check_success 1 when the last check got an address, else 0.\n"
               "# TYPE wanolog_last_check_success gauge\n"
               "wanolog_last_check_success{family=\"4\"} 1\n"
               "wanolog_last_check_success{family=\"6\"} 0\n"
               "# HELP wanolog_checks_total Checks since the watcher started, by result: "
               "address, failed, unconfirmed.\n"
               "# TYPE wanolog_checks_total counter\n"
               "wanolog_checks_total{family=\"4\",result=\"address\"} 12\n"
               "wanolog_checks_total{family=\"4\",result=\"failed\"} 3\n"
               "wanolog_checks_total{family=\"4\",result=\"unconfirmed\"} 1\n"
               "wanolog_checks_total{family=\"6\",result=\"address\"} 0\n"
               "wanolog_checks_total{family=\"6\",result=\"failed\"} 2\n"
               "wanolog_checks_total{family=\"6\",result=\"unconfirmed\"} 0\n" +
               changesHelp +
               "wanolog_address_changes_total{family=\"4\"} 2\n"
               "wanolog_address_changes_total{family=\"6\"} 0\n"
               "# HELP wanolog_source_failures_total Attempts that got no address since the "
               "watcher started, by source: an echo service's host, or router.\n"
               "# TYPE wanolog_source_failures_total counter\n"
               "wanolog_source_failures_total{source=\"ip.example.net\"} 4\n"
               "wanolog_source_failures_total{source=\"router\"} 1\n" +
               build;
}

// The text format exactly: metrics grouped, each with its HELP and TYPE lines, a metric with
// no series left out (HELP and TYPE too), times in Unix seconds, the version last.
void TestMetrics::text() {
    QFETCH(bool, known);
    QFETCH(QByteArray, expected);
    Metrics m;
    m.version = QStringLiteral("1.2.3.4");
    m.watches.resize(known ? 2 : 1);
    if (known) {
        Metrics::Watch& four = m.watches[0];
        four.address = QStringLiteral("203.0.113.7");
        four.since = EngineFixture::At(2026, 2, 27, 6, 30);
        four.lastCheck = EngineFixture::At(2026, 3, 1, 8, 0);
        four.lastSuccess = true;
        four.checks = {12, 3, 1};
        four.changes = 2;
        Metrics::Watch& six = m.watches[1];
        six.family = 6;
        six.address = QStringLiteral("2001:db8:1:2::/64"); // since unknown: a hand-written file
        six.lastCheck = EngineFixture::At(2026, 3, 1, 8, 1);
        six.checks = {0, 2, 0};
        m.sourceFailures = {{QStringLiteral("router"), 1}, {QStringLiteral("ip.example.net"), 4}};
    }
    QCOMPARE(MetricsText(m), expected);
}

// After a check that got the address, one that got none and one that found a new address:
// the series say so, the counters count from the start, and the file is whole, 0644, with
// nothing left beside it.
void TestMetrics::checkFailureAndChange() {
    Rig rig("[Check]\r\nConfirmChange=0\r\n");
    rig.first.reply(csIp, 200, "203.0.113.7");
    rig.second.reply(csIp, 200, "203.0.113.7");
    const QString since = Unix(2026, 3, 1, 8, 0);
    // Before any check: the counters at 0.
    QCOMPARE(rig.Series(), (QStringList{
                               R"(wanolog_checks_total{family="4",result="address"} 0)",
                               R"(wanolog_checks_total{family="4",result="failed"} 0)",
                               R"(wanolog_checks_total{family="4",result="unconfirmed"} 0)",
                               R"(wanolog_address_changes_total{family="4"} 0)",
                               kBuild,
                           }));
    QVERIFY(rig.Check());
    QCOMPARE(rig.Series(), (QStringList{
                               R"(wanolog_address_info{family="4",address="203.0.113.7"} 1)",
                               "wanolog_address_since_timestamp_seconds{family=\"4\"} " + since,
                               "wanolog_last_check_timestamp_seconds{family=\"4\"} " + since,
                               R"(wanolog_last_check_success{family="4"} 1)",
                               R"(wanolog_checks_total{family="4",result="address"} 1)",
                               R"(wanolog_checks_total{family="4",result="failed"} 0)",
                               R"(wanolog_checks_total{family="4",result="unconfirmed"} 0)",
                               R"(wanolog_address_changes_total{family="4"} 1)",
                               kBuild,
                           }));

    // Both services fail: the address is still the one known, the check failed.
    rig.fx->clock.Advance(kOneHour);
    rig.first.reply(csIp, 503, "busy");
    rig.second.reply(csIp, 503, "busy");
    QVERIFY(rig.Check());
    const QString failedAt = Unix(2026, 3, 1, 9, 0);
    QCOMPARE(rig.Series(), (QStringList{
                               R"(wanolog_address_info{family="4",address="203.0.113.7"} 1)",
                               "wanolog_address_since_timestamp_seconds{family=\"4\"} " + since,
                               "wanolog_last_check_timestamp_seconds{family=\"4\"} " + failedAt,
                               R"(wanolog_last_check_success{family="4"} 0)",
                               R"(wanolog_checks_total{family="4",result="address"} 1)",
                               R"(wanolog_checks_total{family="4",result="failed"} 1)",
                               R"(wanolog_checks_total{family="4",result="unconfirmed"} 0)",
                               R"(wanolog_address_changes_total{family="4"} 1)",
                               R"(wanolog_source_failures_total{source="127.0.0.1"} 1)",
                               R"(wanolog_source_failures_total{source="localhost"} 1)",
                               kBuild,
                           }));

    // A new address.
    rig.fx->clock.Advance(kOneHour);
    rig.first.reply(csIp, 200, "198.51.100.4");
    QVERIFY(rig.Check());
    const QString changedAt = Unix(2026, 3, 1, 10, 0);
    QCOMPARE(rig.Series(), (QStringList{
                               R"(wanolog_address_info{family="4",address="198.51.100.4"} 1)",
                               "wanolog_address_since_timestamp_seconds{family=\"4\"} " + changedAt,
                               "wanolog_last_check_timestamp_seconds{family=\"4\"} " + changedAt,
                               R"(wanolog_last_check_success{family="4"} 1)",
                               R"(wanolog_checks_total{family="4",result="address"} 2)",
                               R"(wanolog_checks_total{family="4",result="failed"} 1)",
                               R"(wanolog_checks_total{family="4",result="unconfirmed"} 0)",
                               R"(wanolog_address_changes_total{family="4"} 2)",
                               R"(wanolog_source_failures_total{source="127.0.0.1"} 1)",
                               R"(wanolog_source_failures_total{source="localhost"} 1)",
                               kBuild,
                           }));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(rig.MetricsPath()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
    QCOMPARE(QDir(rig.fx->DataFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{"history.log", "wanolog.ini", "wanolog.prom"}));
    // Counted, not told: the list has the two records and the failure only.
    QCOMPARE(rig.lines.size(), 3);
}

// A change the second host denies is an unconfirmed check; a source that fails before another
// answers is counted by its host, and the check got its address.
void TestMetrics::unconfirmedAndSourceFailures() {
    Rig rig("IpAddress=203.0.113.7\r\nChangedLast=3/1/2026 7:00:00 AM\r\n");
    rig.first.reply(csIp, 200, "198.51.100.4");
    rig.second.reply(csIp, 200, "198.51.100.5");
    QVERIFY(rig.Check());
    rig.fx->clock.Advance(kOneHour);
    rig.first.reply(csIp, 404, "");
    rig.second.reply(csIp, 200, "203.0.113.7");
    QVERIFY(rig.Check());
    const QStringList series = rig.Series();
    for (const QString& want : {
             QStringLiteral(R"(wanolog_address_info{family="4",address="203.0.113.7"} 1)"),
             QStringLiteral(R"(wanolog_last_check_success{family="4"} 1)"),
             QStringLiteral(R"(wanolog_checks_total{family="4",result="address"} 1)"),
             QStringLiteral(R"(wanolog_checks_total{family="4",result="failed"} 0)"),
             QStringLiteral(R"(wanolog_checks_total{family="4",result="unconfirmed"} 1)"),
             QStringLiteral(R"(wanolog_address_changes_total{family="4"} 0)"),
             QStringLiteral(R"(wanolog_source_failures_total{source="127.0.0.1"} 1)"),
         })
        QVERIFY2(series.contains(want), qPrintable(want + " not in\n" + series.join('\n')));
    QVERIFY(!series.join('\n').contains("localhost"));
}

// The watched IPv6 prefix has series of its own, family 6, beside the address's; without
// its watch there are none.
void TestMetrics::prefixWatch() {
    Rig rig("[Check]\r\nWatchIpv6=1\r\n");
    QVERIFY(rig.v6.isListening());
    rig.first.reply(csIp, 200, "203.0.113.7");
    rig.second.reply(csIp, 200, "203.0.113.7");
    rig.v6.reply(csIp, 200, "2001:db8:1:2::5");
    QVERIFY(rig.Check());
    const QStringList series = rig.Series();
    for (const QString& want : {
             QStringLiteral(R"(wanolog_address_info{family="4",address="203.0.113.7"} 1)"),
             QStringLiteral(R"(wanolog_address_info{family="6",address="2001:db8:1:2::/64"} 1)"),
             QStringLiteral(R"(wanolog_last_check_success{family="6"} 1)"),
             QStringLiteral(R"(wanolog_checks_total{family="6",result="address"} 1)"),
             QStringLiteral(R"(wanolog_checks_total{family="6",result="failed"} 0)"),
             QStringLiteral(R"(wanolog_address_changes_total{family="6"} 1)"),
         })
        QVERIFY2(series.contains(want), qPrintable(want + " not in\n" + series.join('\n')));
    rig.fx->Options([](WatchOptions& o) { o.watchIpv6 = false; });
    rig.fx->clock.Advance(kOneHour);
    QVERIFY(rig.Check());
    QVERIFY2(!rig.Series().join('\n').contains("family=\"6\""),
             qPrintable(rig.Series().join('\n')));
}

// A file that cannot be written is told once as a line of the list, and the checks go on.
void TestMetrics::unwritableFileToldOnce() {
    Rig rig("MetricsFile=no-such-folder/wanolog.prom\r\n");
    rig.first.reply(csIp, 200, "203.0.113.7");
    QVERIFY(rig.Check());
    rig.fx->clock.Advance(kOneHour);
    QVERIFY(rig.Check());
    const QString told = QStringLiteral("Cannot write metrics file ") + rig.fx->DataFolder() +
                         QStringLiteral("no-such-folder/wanolog.prom: No such file or directory");
    QVERIFY2(rig.lines.count(told) == 1, qPrintable(rig.lines.join('\n')));
    QCOMPARE(rig.started.size(), 2);
    QCOMPARE(rig.engine->State().address, QStringLiteral("203.0.113.7"));
}

// The heartbeat of a check that got an address goes to its URL, of one that got none to the
// other; one that cannot be delivered is told once for failures in a row and is no failed
// check.
void TestMetrics::heartbeats() {
    LoopbackHttpServer hearing;
    hearing.reply(QStringLiteral("/up"), 200, "OK");
    hearing.reply(QStringLiteral("/down"), 200, "OK");
    Rig rig("HeartbeatUrl=" + hearing.url(QStringLiteral("/up?status=up")).toLatin1() +
            "\r\nHeartbeatFailUrl=" + hearing.url(QStringLiteral("/down")).toLatin1() + "\r\n");
    rig.first.reply(csIp, 200, "203.0.113.7");
    QVERIFY(rig.Check());
    QCOMPARE(hearing.targets(), QStringList{"/up?status=up"});
    rig.fx->clock.Advance(kOneHour);
    rig.first.reply(csIp, 503, "");
    rig.second.reply(csIp, 503, "");
    QVERIFY(rig.Check());
    QCOMPARE(hearing.targets(), (QStringList{"/up?status=up", "/down"}));

    // Nobody hears: told once, the checks go on and succeed.
    rig.fx->Options(
        [](WatchOptions& o) { o.heartbeatUrl = QStringLiteral("http://127.0.0.1:1/up"); });
    rig.first.reply(csIp, 200, "203.0.113.7");
    for (int i = 0; i < 2; ++i) {
        rig.fx->clock.Advance(kOneHour);
        QVERIFY(rig.Check());
    }
    QCOMPARE(rig.lines.filter(QStringLiteral("Heartbeat")),
             QStringList{"Heartbeat not delivered: 127.0.0.1:1: connection refused"});
    QCOMPARE(rig.known, (QList<bool>{false, true}));
    QVERIFY(rig.statuses.last().startsWith(QLatin1String("WAN IP is [203.0.113.7]")));
}

QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
