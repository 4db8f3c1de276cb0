// The window's side of the schedule: the rule of the interval arrows, and the two time
// labels under the address as the engine's tick refreshes them. The clock stands still
// until a step moves it; checks go to a loopback path that never answers, and replies are
// handed to the probe by the test.
#include "platform/core/FetchClient.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainFixture.h"

#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QtTest>

using namespace wanolog;
using wanolog::test::DateLine;
using namespace wanolog::test;

namespace {

// Tick: one engine tick at `at`. Reply: the reply body "203.0.113.7" evaluated at `at`,
// then the request ends. Fail: the request ends without a reply.
enum class Op { Tick, Reply, Fail };

struct Step {
    Op op;
    Moment at;
    QString started;     // the cause of the check this step starts; empty: none starts
    QString runLabel;    // expected text of lbRunLast after the step
    QString activeLabel; // the same for lbIpActiveDate
};

Moment At(int d, int h, int mi = 0, int s = 0) {
    return MainFixture::At(2026, 2, d, h, mi, s);
}

Step Tick(Moment at, const char* started, const char* run, const char* active) {
    return {Op::Tick, at, QString::fromLatin1(started), QString::fromLatin1(run),
            QString::fromLatin1(active)};
}
Step Reply(Moment at) {
    return {Op::Reply, at, {}, {}, {}};
}
Step Fail() {
    return {Op::Fail, kNever, {}, {}, {}};
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TstIntervalArrows : public QObject {
    Q_OBJECT
private slots:
    // The labels' dates in the C locale's format, written out below.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void timeLabels_data();
    void timeLabels();
    void spinnerSteps_data();
    void spinnerSteps();
    void typedValuesStay();
};

void TstIntervalArrows::timeLabels_data() {
    QTest::addColumn<QByteArray>("checkIni"); // [General] and [Check] lines
    QTest::addColumn<QList<Step>>("steps");

    const QByteArray known = "IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", At(8, 9));
    const QByteArray startupOff = "[Check]\r\nCheckStartup=0\r\n";
    const Moment t0 = At(10, 9);

    // Never ran and nothing known: the labels keep their "-" until the first reply.
    QTest::newRow("never ran, interval due at the first tick")
        << startupOff + "CheckInterval=1\r\n"
        << QList<Step>{
               Tick(t0, "Check by interval", "-", "-"),
               Reply(t0 + kOneSecond),
               Tick(t0 + 61 * kOneSecond, "", "10 Feb 2026 09:00:01 (1min)",
                    "10 Feb 2026 09:00:01 (1min)"),
           };
    // While the check is outstanding nothing moves; the next free tick catches up.
    QTest::newRow("labels frozen while a probe is outstanding")
        << known + DateLine("RunLast", t0 - 5 * kOneHour) + startupOff + "CheckInterval=1\r\n"
        << QList<Step>{
               Tick(t0, "Check by interval", "10 Feb 2026 04:00:00 (5h0m)",
                    "8 Feb 2026 09:00:00 (48h0m)"),
               Tick(t0 + 10 * kOneMinute, "", "10 Feb 2026 04:00:00 (5h0m)",
                    "8 Feb 2026 09:00:00 (48h0m)"),
               Fail(),
               Tick(t0 + 20 * kOneMinute, "Check by interval", "10 Feb 2026 04:00:00 (5h20m)",
                    "8 Feb 2026 09:00:00 (48h20m)"),
           };
}

void TstIntervalArrows::timeLabels() {
    QFETCH(QByteArray, checkIni);
    QFETCH(QList<Step>, steps);

    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    server.hang(QStringLiteral("/ip"));
    const QByteArray ini =
        "[General]\r\nMinimize=0\r\nIpEchoUrl=" + server.url(QStringLiteral("/ip")).toLatin1() +
        "\r\n" + checkIni;
    MainFixture f(ini, steps.first().at);
    MainWindow& fm = *f.fm;
    WatchEngine& e = *fm.engine;
    FetchClient& client = e.Probe().Client();
    QCOMPARE(Find<QLabel>(&fm, "lbRunLast")->text(), QStringLiteral("-"));
    QCOMPARE(Find<QLabel>(&fm, "lbIpActiveDate")->text(), QStringLiteral("-"));

    // Ends the running request as the client does, with its own session-closed event.
    auto endRequest = [&] {
        client.Abort();
        return QTest::qWaitFor([&] { return !client.Busy(); }, 5000);
    };

    int starts = 0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const QByteArray where = "step " + QByteArray::number(i);
        if (s.op == Op::Reply || s.op == Op::Fail) {
            QVERIFY2(e.CheckRunning(), where.constData());
            if (s.op == Op::Reply) {
                f.clock.Set(s.at);
                e.Probe().OnSourceReply("203.0.113.7");
            }
            QVERIFY2(endRequest(), where.constData());
            QVERIFY2(!e.CheckRunning(), where.constData());
            continue;
        }
        f.clock.Set(s.at);
        const bool wasBusy = e.CheckRunning();
        e.Tick();
        if (s.started.isEmpty()) {
            QVERIFY2(e.CheckRunning() == wasBusy, where.constData());
        } else {
            QVERIFY2(!wasBusy && e.CheckRunning(), where.constData());
            QVERIFY2(e.CheckCauseText() == s.started,
                     (where + ": " + e.CheckCauseText().toUtf8()).constData());
            ++starts;
            QVERIFY2(
                QTest::qWaitFor(
                    [&] { return server.requestCount(QStringLiteral("/ip")) == starts; }, 5000),
                where.constData());
        }
        QVERIFY2(Find<QLabel>(&fm, "lbRunLast")->text() == s.runLabel,
                 (where + ": " + Find<QLabel>(&fm, "lbRunLast")->text().toUtf8()).constData());
        QVERIFY2(Find<QLabel>(&fm, "lbIpActiveDate")->text() == s.activeLabel,
                 (where + ": " + Find<QLabel>(&fm, "lbIpActiveDate")->text().toUtf8()).constData());
    }
    if (e.CheckRunning())
        QVERIFY(endRequest());
    QCOMPARE(server.requestCount(QStringLiteral("/ip")), starts);
}

void TstIntervalArrows::spinnerSteps_data() {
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

void TstIntervalArrows::spinnerSteps() {
    QFETCH(bool, minutesSpinner);
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, steps);
    QFETCH(int, hoursAfter);
    QFETCH(int, minutesAfter);

    MainFixture f;
    MainWindow& fm = *f.fm;
    Find<UpDown>(&fm, "udCheckIntervalHour")->setValue(hours);
    Find<UpDown>(&fm, "udCheckIntervalMinutes")->setValue(minutes);
    const int linesBefore = Find<QListWidget>(&fm, "lbxHistory")->count();
    (minutesSpinner ? Find<UpDown>(&fm, "udCheckIntervalMinutes")
                    : Find<UpDown>(&fm, "udCheckIntervalHour"))
        ->stepBy(steps);
    QCOMPARE(Find<UpDown>(&fm, "udCheckIntervalHour")->value(), hoursAfter);
    QCOMPARE(Find<UpDown>(&fm, "udCheckIntervalMinutes")->value(), minutesAfter);
    QCOMPARE(Find<UpDown>(&fm, "udCheckIntervalMinutes")->Edit()->text(),
             QString::number(minutesAfter));
    // The engine checks by what the spinners show.
    QCOMPARE(fm.engine->Options().intervalHours, hoursAfter);
    QCOMPARE(fm.engine->Options().intervalMinutes, minutesAfter);
    // The silent abort reports nothing.
    QCOMPARE(Find<QListWidget>(&fm, "lbxHistory")->count(), linesBefore);
    QVERIFY(Find<TrayIcon>(&fm, "xTray")->IconKey() != fm.TrayPicture(false).cacheKey());
}

void TstIntervalArrows::typedValuesStay() {
    MainFixture f;
    MainWindow& fm = *f.fm;
    Find<UpDown>(&fm, "udCheckIntervalHour")->setValue(0);
    Find<UpDown>(&fm, "udCheckIntervalMinutes")->setValue(0);
    QCOMPARE(Find<UpDown>(&fm, "udCheckIntervalMinutes")->value(), 0);

    // Typed into the box: 0 h 1 min stays.
    Find<UpDown>(&fm, "udCheckIntervalMinutes")->Edit()->selectAll();
    QTest::keyClicks(Find<UpDown>(&fm, "udCheckIntervalMinutes"), QStringLiteral("1"));
    QTest::keyClick(Find<UpDown>(&fm, "udCheckIntervalMinutes"), Qt::Key_Return);
    QCOMPARE(Find<UpDown>(&fm, "udCheckIntervalMinutes")->value(), 1);
    QCOMPARE(Find<UpDown>(&fm, "udCheckIntervalHour")->value(), 0);

    // An arrow key is a step like a click on the arrow: the rule runs.
    QTest::keyClick(Find<UpDown>(&fm, "udCheckIntervalMinutes"), Qt::Key_Up);
    QCOMPARE(Find<UpDown>(&fm, "udCheckIntervalMinutes")->value(), 2);
    QCOMPARE(Find<QListWidget>(&fm, "lbxHistory")->count(), 0);
}

QTEST_MAIN(TstIntervalArrows)
#include "tst_intervalarrows.moc"
