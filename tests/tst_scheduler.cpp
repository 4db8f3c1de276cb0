// The clock tick that starts due checks and refreshes the two time labels, and the rules
// of the interval spinners. The clock stands still until a step moves it; probes go to a
// loopback path that never answers, and replies are handed to the window by the test.
#include "support/LoopbackHttpServer.h"
#include "support/MainFixture.h"

#include "platform/HttpCli.h"
#include "util/VelMain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QtTest>

using namespace wanolog;
using namespace wanolog::test;

namespace {

// Startup: the deferred start-up (StartupP) at `at`. Tick: one clock tick at `at`.
// Reply: the reply body "203.0.113.7" evaluated at `at`, then the request ends.
// Fail: the request ends without a reply.
enum class Op { Startup, Tick, Reply, Fail };

struct Step {
    Op op;
    TDateTime at = 0;
    QString started;     // the cause of the probe this step starts; empty: none starts
    QString runLabel;    // expected text of lbRunLast after the step; null: not looked at
    QString activeLabel; // the same for lbIpActiveDate
};

TDateTime At(int d, int h, int mi = 0, int s = 0) {
    return MainFixture::At(2026, 2, d, h, mi, s);
}

QByteArray DateLine(const char* key, TDateTime x) {
    return QByteArray(key) + '=' + DateTimeToStrF(x).toLocal8Bit() + "\r\n";
}

Step Startup(TDateTime at, const char* started = "") {
    return {Op::Startup, at, QString::fromLatin1(started), {}, {}};
}
Step Tick(TDateTime at, const char* started = "", QString run = {}, QString active = {}) {
    return {Op::Tick, at, QString::fromLatin1(started), run, active};
}
Step Reply(TDateTime at) {
    return {Op::Reply, at, {}, {}, {}};
}
Step Fail() {
    return {Op::Fail, 0, {}, {}, {}};
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TstScheduler : public QObject {
    Q_OBJECT
private slots:
    // The labels' dates in the C locale's format, written out below.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void tick_data();
    void tick();
    void backOff_data();
    void backOff() { tick(); }
    void spinnerSteps_data();
    void spinnerSteps();
    void typedValuesStay();
};

void TstScheduler::tick_data() {
    QTest::addColumn<QByteArray>("checkIni"); // [General] and [Check] lines
    QTest::addColumn<QList<Step>>("steps");

    const QByteArray known = "IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", At(8, 9));
    const QByteArray startupOff = "[Check]\r\nCheckStartup=0\r\n";

    {
        const TDateTime t0 = At(10, 9);
        QTest::newRow("interval due 5 h after the stored run")
            << known + DateLine("RunLast", t0 - 5 * kOneHour) + startupOff +
                   "CheckInterval=1\r\nCheckIntervalHou=4\r\nCheckIntervalMinute=0\r\n"
            << QList<Step>{
                   Startup(t0, "Check by interval"),
                   Reply(t0 + 2 * kOneSecond),
                   Tick(t0 + 3 * kOneSecond),
                   Tick(t0 + 4 * kOneHour + kOneSecond),
                   Tick(t0 + 4 * kOneHour + 3 * kOneSecond, "Check by interval"),
               };
    }
    {
        const TDateTime t0 = At(10, 9);
        QTest::newRow("interval not yet due 3 h after the stored run")
            << known + DateLine("RunLast", t0 - 3 * kOneHour) + startupOff +
                   "CheckInterval=1\r\nCheckIntervalHou=4\r\n"
            << QList<Step>{
                   Startup(t0),
                   Tick(t0 + 59 * kOneMinute),
                   Tick(t0 + kOneHour + kOneSecond, "Check by interval"),
               };
    }
    {
        // Never ran and nothing known: the labels keep their "-" until the first reply.
        const TDateTime t0 = At(10, 9);
        QTest::newRow("never ran, interval due at the first tick")
            << startupOff + "CheckInterval=1\r\n"
            << QList<Step>{
                   Tick(t0, "Check by interval", QStringLiteral("-"), QStringLiteral("-")),
                   Reply(t0 + kOneSecond),
                   Tick(t0 + 61 * kOneSecond, "", QStringLiteral("10 Feb 2026 09:00:01 (1min)"),
                        QStringLiteral("10 Feb 2026 09:00:01 (1min)")),
               };
    }
    {
        const TDateTime t0 = At(10, 9);
        QTest::newRow("interval 0 h 0 min: one minute after each reply")
            << known + DateLine("RunLast", t0 - kOneHour) + startupOff +
                   "CheckInterval=1\r\nCheckIntervalHou=0\r\nCheckIntervalMinute=0\r\n"
            << QList<Step>{
                   Tick(t0, "Check by interval"),
                   Reply(t0 + kOneSecond),
                   Tick(t0 + 2 * kOneSecond),
                   Tick(t0 + 60 * kOneSecond),
                   Tick(t0 + 62 * kOneSecond, "Check by interval"),
                   // A failed probe leaves the run time: the check is due again once the
                   // 30 s after the failure are over.
                   Fail(),
                   Tick(t0 + 91 * kOneSecond),
                   Tick(t0 + 92 * kOneSecond, "Check by interval"),
                   Reply(t0 + 93 * kOneSecond),
                   Tick(t0 + 94 * kOneSecond),
                   Tick(t0 + 153 * kOneSecond),
                   Tick(t0 + 154 * kOneSecond, "Check by interval"),
               };
    }
    QTest::newRow("daily 06:00, started at 09:00")
        << known + startupOff + "CheckDaily=1\r\nCheckDailyHour=6\r\nCheckDailyMinute=0\r\n"
        << QList<Step>{
               Startup(At(10, 9), "Check by time"),
               Reply(At(10, 9, 0, 1)),
               Tick(At(10, 9, 0, 2)),
               Tick(At(10, 23, 59, 59)),
               Tick(At(11, 0, 0, 1)),
               Tick(At(11, 6)),
               Tick(At(11, 6, 0, 1), "Check by time"),
               // The daily probe failed: it is not repeated that day.
               Fail(),
               Tick(At(11, 6, 0, 2)),
               Tick(At(11, 18)),
               Tick(At(12, 6, 1), "Check by time"),
           };
    QTest::newRow("daily 00:00")
        << known + startupOff + "CheckDaily=1\r\nCheckDailyHour=0\r\nCheckDailyMinute=0\r\n"
        << QList<Step>{
               Tick(At(10, 0)),        Tick(At(10, 0, 0, 1), "Check by time"),
               Reply(At(10, 0, 0, 2)), Tick(At(10, 23, 59, 59)),
               Tick(At(11, 0)),        Tick(At(11, 0, 0, 1), "Check by time"),
           };
    QTest::newRow("interval not due, daily due")
        << known + DateLine("RunLast", At(10, 8)) + startupOff +
               "CheckInterval=1\r\nCheckIntervalHou=4\r\nCheckDaily=1\r\nCheckDailyHour=6\r\n"
        << QList<Step>{
               Startup(At(10, 9), "Check by time"),
               Reply(At(10, 9, 0, 1)),
               Tick(At(10, 13, 0, 2), "Check by interval"),
           };
    QTest::newRow("interval and daily both due: interval first")
        << known + DateLine("RunLast", At(10, 4)) + startupOff +
               "CheckInterval=1\r\nCheckIntervalHou=4\r\nCheckDaily=1\r\nCheckDailyHour=6\r\n"
        << QList<Step>{
               Startup(At(10, 9), "Check by interval"),
               Reply(At(10, 9, 0, 1)),
               Tick(At(10, 9, 0, 2), "Check by time"),
               Reply(At(10, 9, 0, 3)),
               Tick(At(10, 9, 0, 4)),
           };
    QTest::newRow("start-up check first, retried after 30 s, then the daily one")
        << known + "[Check]\r\nCheckStartup=1\r\nCheckInterval=1\r\nCheckIntervalHou=4\r\n"
                   "CheckDaily=1\r\nCheckDailyHour=6\r\n"
        << QList<Step>{
               Startup(At(10, 9), "Startup check"),
               Tick(At(10, 9, 0, 1)),
               Fail(),
               Tick(At(10, 9, 0, 30)),
               Tick(At(10, 9, 0, 31), "Startup check"),
               Reply(At(10, 9, 0, 32)),
               Tick(At(10, 9, 0, 33), "Check by time"),
               Reply(At(10, 9, 0, 34)),
               Tick(At(10, 9, 0, 35)),
           };
    {
        // While the probe is outstanding nothing moves; the next free tick catches up.
        const TDateTime t0 = At(10, 9);
        const TDateTime run = t0 - 5 * kOneHour;
        QTest::newRow("labels frozen while a probe is outstanding")
            << known + DateLine("RunLast", run) + startupOff + "CheckInterval=1\r\n"
            << QList<Step>{
                   Tick(t0, "Check by interval", QStringLiteral("10 Feb 2026 04:00:00 (5h0m)"),
                        QStringLiteral("8 Feb 2026 09:00:00 (48h0m)")),
                   Tick(t0 + 10 * kOneMinute, "", QStringLiteral("10 Feb 2026 04:00:00 (5h0m)"),
                        QStringLiteral("8 Feb 2026 09:00:00 (48h0m)")),
                   Fail(),
                   Tick(t0 + 20 * kOneMinute, "Check by interval",
                        QStringLiteral("10 Feb 2026 04:00:00 (5h20m)"),
                        QStringLiteral("8 Feb 2026 09:00:00 (48h20m)")),
               };
    }
    QTest::newRow("clock set back by a day")
        << known + startupOff + "CheckDaily=1\r\nCheckDailyHour=6\r\n"
        << QList<Step>{
               Startup(At(11, 9), "Check by time"),
               Reply(At(11, 9, 0, 1)),
               // The repeated day brings no change of day: no daily probe on it.
               Tick(At(10, 9, 0, 2)),
               Tick(At(10, 12)),
               Tick(At(10, 23, 59, 59)),
               // The day stored last is the repeated one, so the next day is a new one.
               Tick(At(11, 0, 0, 1)),
               Tick(At(11, 6, 0, 1), "Check by time"),
           };
}

// Failed automatic attempts: the tick waits 30 s, then each wait doubles up to 15 minutes;
// a reply ends the waiting. The failure time is the clock of the step before the failure.
void TstScheduler::backOff_data() {
    QTest::addColumn<QByteArray>("checkIni");
    QTest::addColumn<QList<Step>>("steps");

    const QByteArray known = "IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", At(8, 9));
    const TDateTime t0 = At(10, 9);
    auto sec = [t0](int s) { return t0 + s * kOneSecond; };
    {
        QList<Step> steps{Tick(t0, "Check by interval")};
        int failedAt = 0;
        for (int wait : {30, 60, 120, 240, 480, 900, 900}) {
            steps << Fail() << Tick(sec(failedAt + wait - 1))
                  << Tick(sec(failedAt + wait), "Check by interval");
            failedAt += wait;
        }
        steps << Reply(sec(failedAt + 1)) << Tick(sec(failedAt + 2));
        QTest::newRow("interval check: 30 s, 1, 2, 4, 8 min, then 15 min at most")
            << known + DateLine("RunLast", t0 - 5 * kOneHour) +
                   "[Check]\r\nCheckStartup=0\r\nCheckInterval=1\r\nCheckIntervalHou=4\r\n"
            << steps;
    }
    QTest::newRow("a reply ends the back-off")
        << known + "[Check]\r\nCheckStartup=1\r\nCheckInterval=1\r\nCheckIntervalHou=0\r\n"
                   "CheckIntervalMinute=0\r\n"
        << QList<Step>{
               Startup(t0, "Startup check"), Fail(),
               Tick(sec(29)),                Tick(sec(30), "Startup check"),
               Fail(),                       Tick(sec(89)),
               Tick(sec(90), "Startup check"),
               Reply(sec(91)),
               // Due a minute after the reply, not after a wait of 2 min.
               Tick(sec(151)),               Tick(sec(152), "Check by interval"),
               // The next failure starts again with 30 s.
               Fail(),                       Tick(sec(181)),
               Tick(sec(182), "Check by interval"),
           };
    QTest::newRow("the daily check waits too")
        << known + "[Check]\r\nCheckStartup=1\r\nCheckDaily=1\r\nCheckDailyHour=6\r\n"
        << QList<Step>{
               Startup(t0, "Startup check"),
               Fail(),
               Tick(sec(29)),
               Tick(sec(30), "Startup check"),
               Reply(sec(31)),
               Tick(sec(32), "Check by time"),
               Fail(),
               Tick(sec(33)),
               // Not repeated that day, back-off or not.
               Tick(sec(3600)),
           };
}

void TstScheduler::tick() {
    QFETCH(QByteArray, checkIni);
    QFETCH(QList<Step>, steps);

    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    server.hang(QStringLiteral("/ip"));
    const QByteArray ini =
        "[General]\r\nMinimize=0\r\nIpEchoUrl=" + server.url(QStringLiteral("/ip")).toLatin1() +
        "\r\n" + checkIni;
    MainFixture f(ini, steps.first().at);
    TfmMain& fm = *f.fm;
    QCOMPARE(fm.lbRunLast->text(), QStringLiteral("-"));
    QCOMPARE(fm.lbIpActiveDate->text(), QStringLiteral("-"));

    // Ends the running request as the client does, with its own session-closed event.
    auto endRequest = [&] {
        fm.SslHttpCli->Abort();
        return QTest::qWaitFor([&] { return !fm.SslHttpCli->Busy(); }, 5000);
    };

    int starts = 0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const QByteArray where = "step " + QByteArray::number(i);
        if (s.op == Op::Reply || s.op == Op::Fail) {
            QVERIFY2(fm.fInProgress, where.constData());
            if (s.op == Op::Reply) {
                f.clock.Set(s.at);
                fm.HttpCliDocData("203.0.113.7");
                QCOMPARE(fm.xRunLast, s.at);
            }
            QVERIFY2(endRequest(), where.constData());
            QVERIFY2(!fm.fInProgress, where.constData());
            continue;
        }
        f.clock.Set(s.at);
        const bool wasBusy = fm.fInProgress;
        const QString progressBefore = fm.sProgress;
        if (s.op == Op::Startup)
            fm.tmInitTimer();
        else
            fm.tmClockTimer();
        if (s.started.isEmpty()) {
            QVERIFY2(fm.fInProgress == wasBusy, where.constData());
            QVERIFY2(fm.sProgress == progressBefore, where.constData());
        } else {
            QVERIFY2(!wasBusy, where.constData());
            QVERIFY2(fm.fInProgress && fm.SslHttpCli->Busy(), where.constData());
            QVERIFY2(fm.sProgress == s.started, (where + ": " + fm.sProgress.toUtf8()).constData());
            // The probe really went out to the echo endpoint.
            ++starts;
            QVERIFY2(
                QTest::qWaitFor(
                    [&] { return server.requestCount(QStringLiteral("/ip")) == starts; }, 5000),
                where.constData());
        }
        if (!s.runLabel.isNull())
            QVERIFY2(fm.lbRunLast->text() == s.runLabel,
                     (where + ": " + fm.lbRunLast->text().toUtf8()).constData());
        if (!s.activeLabel.isNull())
            QVERIFY2(fm.lbIpActiveDate->text() == s.activeLabel,
                     (where + ": " + fm.lbIpActiveDate->text().toUtf8()).constData());
    }
    if (fm.fInProgress)
        QVERIFY(endRequest());
    QCOMPARE(server.requestCount(QStringLiteral("/ip")), starts);
}

void TstScheduler::spinnerSteps_data() {
    QTest::addColumn<bool>("minutesSpinner"); // else the hours spinner
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("hoursAfter");
    QTest::addColumn<int>("minutesAfter");

    QTest::newRow("0 h: minutes down from 2 stay 2") << true << 0 << 2 << -1 << 0 << 2;
    QTest::newRow("0 h: minutes up from 2 give 3") << true << 0 << 2 << 1 << 0 << 3;
    QTest::newRow("0 h: minutes down from 3 give 2") << true << 0 << 3 << -1 << 0 << 2;
    QTest::newRow("0 h: minutes up from 0 give 2") << true << 0 << 0 << 1 << 0 << 2;
    QTest::newRow("1 h: minutes down from 1 give 0") << true << 1 << 1 << -1 << 1 << 0;
    QTest::newRow("hours down to 0 with 0 min give 2 min") << false << 1 << 0 << -1 << 0 << 2;
    QTest::newRow("hours down to 0 with 1 min leave 1 min") << false << 1 << 1 << -1 << 0 << 1;
    QTest::newRow("hours up from 0 with 0 min") << false << 0 << 0 << 1 << 1 << 0;
}

void TstScheduler::spinnerSteps() {
    QFETCH(bool, minutesSpinner);
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, steps);
    QFETCH(int, hoursAfter);
    QFETCH(int, minutesAfter);

    MainFixture f;
    TfmMain& fm = *f.fm;
    fm.udCheckIntervalHour->setValue(hours);
    fm.udCheckIntervalMinutes->setValue(minutes);
    const int linesBefore = fm.lbxLog->count();
    (minutesSpinner ? fm.udCheckIntervalMinutes : fm.udCheckIntervalHour)->stepBy(steps);
    QCOMPARE(fm.udCheckIntervalHour->value(), hoursAfter);
    QCOMPARE(fm.udCheckIntervalMinutes->value(), minutesAfter);
    QCOMPARE(fm.udCheckIntervalMinutes->Edit()->text(), QString::number(minutesAfter));
    // The silent abort reports nothing.
    QCOMPARE(fm.lbxLog->count(), linesBefore);
    QVERIFY(fm.xTray->IconKey() != fm.xIconError.cacheKey());
}

void TstScheduler::typedValuesStay() {
    MainFixture f;
    TfmMain& fm = *f.fm;
    fm.udCheckIntervalHour->setValue(0);
    fm.udCheckIntervalMinutes->setValue(0);
    QCOMPARE(fm.udCheckIntervalMinutes->value(), 0);

    // Typed into the box: 0 h 1 min stays.
    fm.udCheckIntervalMinutes->Edit()->selectAll();
    QTest::keyClicks(fm.udCheckIntervalMinutes, QStringLiteral("1"));
    QTest::keyClick(fm.udCheckIntervalMinutes, Qt::Key_Return);
    QCOMPARE(fm.udCheckIntervalMinutes->value(), 1);
    QCOMPARE(fm.udCheckIntervalHour->value(), 0);

    // An arrow key is a step like a click on the arrow: the rule runs.
    QTest::keyClick(fm.udCheckIntervalMinutes, Qt::Key_Up);
    QCOMPARE(fm.udCheckIntervalMinutes->value(), 2);
    QCOMPARE(fm.lbxLog->count(), 0);
}

QTEST_MAIN(TstScheduler)
#include "tst_scheduler.moc"
