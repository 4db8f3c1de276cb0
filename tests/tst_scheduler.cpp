// The tick that starts due checks, and when the next check falls due. The clock stands
// still until a step moves it; checks go to a loopback path that never answers, and
// replies are handed to the probe by the test.
#include "engine/CheckSchedule.h"
#include "platform/core/FetchClient.h"
#include "support/CheckingEngine.h"
#include "support/EngineFixture.h"
#include "support/LoopbackHttpServer.h"

#include <QLocale>
#include <QtTest>

#include <optional>

using namespace wanolog;
using namespace wanolog::test;

namespace {

// Startup: the start-up work done (BeginChecks) at `at`. Tick: one tick at `at`.
// Reply: the reply body "203.0.113.7" evaluated at `at`, then the request ends.
// Fail: the request ends without a reply.
enum class Op { Startup, Tick, Reply, Fail };

// What the time labels are made from at a tick: the state's two times when the tick
// refreshes them; nothing at all while a check runs (the labels stay as they were).
struct Labels {
    bool refreshed = true;
    Moment runLast;
    Moment changedLast;
};

struct Step {
    Op op;
    Moment at;
    QString started;              // the cause of the check this step starts; empty: none starts
    std::optional<Labels> labels; // not looked at when empty
};

Moment At(int d, int h, int mi = 0, int s = 0) {
    return EngineFixture::At(2026, 2, d, h, mi, s);
}

Step Startup(Moment at, const char* started = "") {
    return {Op::Startup, at, QString::fromLatin1(started), {}};
}
Step Tick(Moment at, const char* started = "") {
    return {Op::Tick, at, QString::fromLatin1(started), {}};
}
// A tick that refreshes the labels from these times (0: never, the label keeps its "-").
Step Tick(Moment at, const char* started, Moment runLast, Moment changedLast) {
    return {Op::Tick, at, QString::fromLatin1(started), Labels{true, runLast, changedLast}};
}
// A tick while a check runs: the labels are not touched.
Step FrozenTick(Moment at) {
    return {Op::Tick, at, {}, Labels{false, kNever, kNever}};
}
Step Reply(Moment at) {
    return {Op::Reply, at, {}, {}};
}
Step Fail() {
    return {Op::Fail, kNever, {}, {}};
}

constexpr Millis kOneMs{1};

// The inputs of NextDue.
struct Situation {
    WatchOptions options;
    WatchState state;
    CheckSchedule schedule;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(Situation)

class TstScheduler : public QObject {
    Q_OBJECT
private slots:
    // The stored dates in the C locale's format.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void tick_data();
    void tick();
    void backOff_data();
    void backOff() { tick(); }
    void nextDue_data();
    void nextDue();
    // The service's engine: no tick, one timer armed for the next due check.
    // Which announcements of the router start a check: at once, one for a burst, then at
    // most one a minute.
    void routerAnnouncements_data();
    void routerAnnouncements();
    void routerAndNetworkChangeDue();
    void sleepingEngine_data();
    void sleepingEngine();
    void eachEngineItsOwnClock();
};

void TstScheduler::tick_data() {
    QTest::addColumn<QByteArray>("checkIni"); // [General] and [Check] lines
    QTest::addColumn<QList<Step>>("steps");

    const Moment changed = At(8, 9);
    const QByteArray known = "IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", changed);
    const QByteArray startupOff = "[Check]\r\nCheckStartup=0\r\n";

    {
        const Moment t0 = At(10, 9);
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
        const Moment t0 = At(10, 9);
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
        // Never ran and nothing known: the labels have nothing to show until the first reply.
        const Moment t0 = At(10, 9);
        QTest::newRow("never ran, interval due at the first tick")
            << startupOff + "CheckInterval=1\r\n"
            << QList<Step>{
                   Tick(t0, "Check by interval", kNever, kNever),
                   Reply(t0 + kOneSecond),
                   Tick(t0 + 61 * kOneSecond, "", t0 + kOneSecond, t0 + kOneSecond),
               };
    }
    {
        const Moment t0 = At(10, 9);
        QTest::newRow("interval 0 h 0 min: one minute after each reply")
            << known + DateLine("RunLast", t0 - kOneHour) + startupOff +
                   "CheckInterval=1\r\nCheckIntervalHou=0\r\nCheckIntervalMinute=0\r\n"
            << QList<Step>{
                   Tick(t0, "Check by interval"),
                   Reply(t0 + kOneSecond),
                   Tick(t0 + 2 * kOneSecond),
                   Tick(t0 + 60 * kOneSecond),
                   Tick(t0 + 62 * kOneSecond, "Check by interval"),
                   // A failed check leaves the run time: the check is due again once the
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
               // The daily check failed: it is not repeated that day.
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
        // While the check is outstanding nothing moves; the next free tick catches up.
        const Moment t0 = At(10, 9);
        const Moment run = t0 - 5 * kOneHour;
        QTest::newRow("labels frozen while a probe is outstanding")
            << known + DateLine("RunLast", run) + startupOff + "CheckInterval=1\r\n"
            << QList<Step>{
                   Tick(t0, "Check by interval", run, changed),
                   FrozenTick(t0 + 10 * kOneMinute),
                   Fail(),
                   Tick(t0 + 20 * kOneMinute, "Check by interval", run, changed),
               };
    }
    QTest::newRow("clock set back by a day")
        << known + startupOff + "CheckDaily=1\r\nCheckDailyHour=6\r\n"
        << QList<Step>{
               Startup(At(11, 9), "Check by time"),
               Reply(At(11, 9, 0, 1)),
               // The repeated day brings no change of day: no daily check on it.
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
    const Moment t0 = At(10, 9);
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
               Startup(t0, "Startup check"),
               Fail(),
               Tick(sec(29)),
               Tick(sec(30), "Startup check"),
               Fail(),
               Tick(sec(89)),
               Tick(sec(90), "Startup check"),
               Reply(sec(91)),
               // Due a minute after the reply, not after a wait of 2 min.
               Tick(sec(151)),
               Tick(sec(152), "Check by interval"),
               // The next failure starts again with 30 s.
               Fail(),
               Tick(sec(181)),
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
        "[General]\r\nIpEchoUrl=" + server.url(QStringLiteral("/ip")).toLatin1() + "\r\n" +
        checkIni;
    EngineFixture f(ini, steps.first().at);
    WatchEngine& e = *f.engine;
    FetchClient& client = e.Probe().Client();

    QSignalSpy started(&e, &WatchEngine::CheckStarted);
    // What the window's labels would be made from at each Ticked.
    struct Seen {
        bool checkRunning;
        Moment runLast;
        Moment changedLast;
    };
    QList<Seen> ticked;
    QObject::connect(&e, &WatchEngine::Ticked, [&] {
        ticked << Seen{e.CheckRunning(), e.State().runLast, e.State().changedLast};
    });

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
                QCOMPARE(e.State().runLast, s.at);
            }
            QVERIFY2(endRequest(), where.constData());
            QVERIFY2(!e.CheckRunning(), where.constData());
            continue;
        }
        f.clock.Set(s.at);
        const bool wasBusy = e.CheckRunning();
        const QString causeBefore = e.CheckCauseText();
        const qsizetype startedBefore = started.count();
        const qsizetype tickedBefore = ticked.size();
        if (s.op == Op::Startup) {
            e.Schedule().begun = false;
            e.BeginChecks();
        } else {
            e.Tick();
        }
        if (s.started.isEmpty()) {
            QVERIFY2(e.CheckRunning() == wasBusy, where.constData());
            QVERIFY2(e.CheckCauseText() == causeBefore, where.constData());
            QVERIFY2(started.count() == startedBefore, where.constData());
        } else {
            QVERIFY2(!wasBusy, where.constData());
            QVERIFY2(e.CheckRunning() && client.Busy(), where.constData());
            QVERIFY2(e.CheckCauseText() == s.started,
                     (where + ": " + e.CheckCauseText().toUtf8()).constData());
            QVERIFY2(started.count() == startedBefore + 1, where.constData());
            QCOMPARE(started.last().at(0).toString(), s.started);
            // The check really went out to the echo endpoint.
            ++starts;
            QVERIFY2(
                QTest::qWaitFor(
                    [&] { return server.requestCount(QStringLiteral("/ip")) == starts; }, 5000),
                where.constData());
        }
        if (s.op == Op::Tick) {
            // The labels are refreshed at every tick with no check running, before its rules.
            QVERIFY2(ticked.size() == tickedBefore + (wasBusy ? 0 : 1), where.constData());
            if (!wasBusy)
                QVERIFY2(!ticked.last().checkRunning, where.constData());
        }
        if (s.labels) {
            QVERIFY2(ticked.size() == tickedBefore + (s.labels->refreshed ? 1 : 0),
                     where.constData());
            if (s.labels->refreshed) {
                QCOMPARE(ToQDateTime(ticked.last().runLast), ToQDateTime(s.labels->runLast));
                QCOMPARE(ToQDateTime(ticked.last().changedLast),
                         ToQDateTime(s.labels->changedLast));
            }
        }
    }
    if (e.CheckRunning())
        QVERIFY(endRequest());
    QCOMPARE(server.requestCount(QStringLiteral("/ip")), starts);
}

void TstScheduler::nextDue_data() {
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<Moment>("now");
    QTest::addColumn<Moment>("next");   // 0: never
    QTest::addColumn<QString>("cause"); // what Due() gives at `next`
    // Due() gives nothing a millisecond before `next`: the rule's edge lies exactly there.
    QTest::addColumn<bool>("edge");

    const Moment now = EngineFixture::At(2026, 3, 1, 8);
    const Moment today = EngineFixture::At(2026, 3, 1);
    const Moment tomorrow = EngineFixture::At(2026, 3, 2);

    // Begun, nothing enabled, nothing owed.
    Situation quiet;
    quiet.options.checkStartup = false;
    quiet.options.checkInterval = false;
    quiet.options.checkDaily = false;
    quiet.schedule.begun = true;
    quiet.schedule.lastTickDay = DayOf(now);

    QTest::newRow("nothing enabled: never") << quiet << now << kNever << QString() << false;
    {
        Situation s = quiet;
        s.options.checkStartup = true;
        s.schedule.startupCheckPending = true;
        QTest::newRow("start-up check owed: now")
            << s << now << now << CheckCause::Startup << false;
        s.schedule.begun = false;
        QTest::newRow("before the start-up work: never")
            << s << now << kNever << QString() << false;
        s.schedule.begun = true;
        s.options.checkStartup = false;
        QTest::newRow("start-up check owed, option off: never")
            << s << now << kNever << QString() << false;
    }
    {
        Situation s = quiet;
        s.options.checkInterval = true;
        s.options.intervalHours = 4;
        s.state.runLast = now - kOneHour;
        QTest::newRow("interval: 4 h after the last run")
            << s << now << now + 3 * kOneHour + kOneMs << CheckCause::Interval << true;
        s.state.runLast = now - 5 * kOneHour;
        QTest::newRow("interval overdue: now") << s << now << now << CheckCause::Interval << false;
        s.state.runLast = kNever;
        QTest::newRow("interval, never ran: now")
            << s << now << now << CheckCause::Interval << false;
        s.options.intervalHours = 0;
        s.options.intervalMinutes = 0;
        s.state.runLast = now - 10 * kOneSecond;
        QTest::newRow("interval 0 h 0 min: never within a minute of the run")
            << s << now << now + 50 * kOneSecond + kOneMs << CheckCause::Interval << true;
    }
    {
        Situation s = quiet;
        s.options.checkDaily = true;
        s.options.dailyHour = 9;
        s.options.dailyMinute = 30;
        QTest::newRow("daily later today")
            << s << now << today + (9 * kOneHour + 30 * kOneMinute) + kOneMs << CheckCause::Daily
            << true;
        s.options.dailyHour = 6;
        s.options.dailyMinute = 0;
        QTest::newRow("daily time past, not yet checked today: now")
            << s << now << now << CheckCause::Daily << false;
        s.schedule.dailyCheckDone = true;
        QTest::newRow("daily done today: tomorrow")
            << s << now << tomorrow + 6 * kOneHour + kOneMs << CheckCause::Daily << true;
        s.options.dailyHour = 20;
        QTest::newRow("daily done today, its time moved later: used up, tomorrow")
            << s << now << tomorrow + 20 * kOneHour + kOneMs << CheckCause::Daily << true;
        s.options.dailyHour = 6;
        s.schedule.lastTickDay = DayOf(now) - 1;
        QTest::newRow("daily done yesterday: due again now")
            << s << now << now << CheckCause::Daily << false;
    }
    {
        Situation s = quiet;
        s.schedule.netChangeAt = s.schedule.netBurstAt = now - 2 * kOneSecond;
        s.schedule.netChangeCause = CheckCause::NetChange;
        QTest::newRow("a network change settling: its settle time")
            << s << now << now + 3 * kOneSecond << CheckCause::NetChange << false;
        s.schedule.netChangeAt = s.schedule.netBurstAt = now - 10 * kOneSecond;
        QTest::newRow("a settled network change: now")
            << s << now << now << CheckCause::NetChange << false;
        // A link that flaps on and on: checked 30 s after the burst began.
        s.schedule.netBurstAt = now - 28 * kOneSecond;
        s.schedule.netChangeAt = now - kOneSecond;
        QTest::newRow("a burst that goes on: 30 s after its first change")
            << s << now << now + 2 * kOneSecond << CheckCause::NetChange << false;
        // The previous check by network change 40 s ago: this one waits for the minute.
        s.schedule.netBurstAt = s.schedule.netChangeAt = now - 10 * kOneSecond;
        s.schedule.netCheckLast = now - 40 * kOneSecond;
        QTest::newRow("settled within a minute of the previous: at the minute")
            << s << now << now + 20 * kOneSecond << CheckCause::NetChange << false;
        s.schedule.netCheckLast = now + kOneHour;
        QTest::newRow("the previous check ahead of the clock: now")
            << s << now << now << CheckCause::NetChange << false;
        s.schedule.netCheckLast = kNever;
        s.schedule.netChangeAt = s.schedule.netBurstAt = now - 2 * kOneSecond;
        s.options.checkNetChange = false;
        QTest::newRow("a network change, option off: never")
            << s << now << kNever << QString() << false;
    }
    {
        Situation s = quiet;
        s.schedule.routerAt = now - kOneSecond;
        QTest::newRow("a router's announcement: now")
            << s << now << now << CheckCause::Router << false;
        s.schedule.routerCheckLast = now - 40 * kOneSecond;
        QTest::newRow("an announcement within a minute of the previous: at the minute")
            << s << now << now + 20 * kOneSecond << CheckCause::Router << false;
        s.schedule.routerCheckLast = now + kOneHour;
        QTest::newRow("the previous check by router ahead of the clock: now")
            << s << now << now << CheckCause::Router << false;
        s.schedule.routerCheckLast = kNever;
        s.options.checkStartup = true;
        s.schedule.startupCheckPending = true;
        QTest::newRow("an announcement while the start-up check is owed: that check")
            << s << now << now << CheckCause::Startup << false;
        s.options.checkStartup = false;
        s.schedule.startupCheckPending = false;
        s.schedule.RetryOf(4).backOff.Failed(now - 10 * kOneSecond);
        QTest::newRow("back-off does not hold an announcement back")
            << s << now << now << CheckCause::Router << false;
        s.options.checkNetChange = false;
        QTest::newRow("an announcement, option off: never")
            << s << now << kNever << QString() << false;
    }
    {
        // Failed 10 s ago: the automatic checks wait 20 s more.
        Situation s = quiet;
        s.schedule.RetryOf(4).backOff.Failed(now - 10 * kOneSecond);
        const Moment free = now + 20 * kOneSecond;
        QTest::newRow("back-off alone: never") << s << now << kNever << QString() << false;

        Situation startup = s;
        startup.options.checkStartup = true;
        startup.schedule.startupCheckPending = true;
        QTest::newRow("back-off holds the start-up check back")
            << startup << now << free << CheckCause::Startup << false;

        Situation interval = s;
        interval.options.checkInterval = true;
        interval.state.runLast = now - 5 * kOneHour;
        QTest::newRow("back-off holds the overdue interval back")
            << interval << now << free << CheckCause::Interval << false;
        interval.state.runLast = now - 4 * kOneHour + kOneMinute;
        QTest::newRow("back-off over before the interval: the interval")
            << interval << now << now + kOneMinute + kOneMs << CheckCause::Interval << true;

        Situation daily = s;
        daily.options.checkDaily = true;
        daily.options.dailyHour = 6;
        QTest::newRow("back-off holds the daily check back")
            << daily << now << free << CheckCause::Daily << false;

        Situation net = s;
        net.schedule.netChangeAt = net.schedule.netBurstAt = now - 2 * kOneSecond;
        net.schedule.netChangeCause = CheckCause::WakeUp;
        QTest::newRow("back-off does not hold a wake-up back")
            << net << now << now + 3 * kOneSecond << CheckCause::WakeUp << false;
    }
    {
        Situation s = quiet;
        s.options.checkInterval = true;
        s.state.runLast = now - 3 * kOneHour; // due at 09:00
        s.options.checkDaily = true;
        s.options.dailyHour = 8;
        s.options.dailyMinute = 30;
        QTest::newRow("the earliest rule: daily before the interval")
            << s << now << today + (8 * kOneHour + 30 * kOneMinute) + kOneMs << CheckCause::Daily
            << true;
    }
}

void TstScheduler::nextDue() {
    QFETCH(Situation, situation);
    QFETCH(Moment, now);
    QFETCH(Moment, next);
    QFETCH(QString, cause);
    QFETCH(bool, edge);

    const Moment got = situation.schedule.NextDue(now, situation.options, situation.state);
    // Compared as clock times, to the millisecond: a fuzzy compare of day counts hides several.
    QCOMPARE(ToQDateTime(got), ToQDateTime(next));
    // Due() uses up what it answers: each question goes to a copy.
    auto dueAt = [&](Moment at) {
        CheckSchedule copy = situation.schedule;
        return copy.Due(at, situation.options, situation.state);
    };
    if (next == kNever) {
        // Nothing is due now, nor a long time later.
        QCOMPARE(dueAt(now), QString());
        QCOMPARE(dueAt(now + 3 * kOneHour), QString());
        return;
    }
    QCOMPARE(dueAt(got), cause);
    if (!edge)
        return;
    // Not a millisecond before.
    QCOMPARE(dueAt(got - kOneMs), QString());
}

void TstScheduler::routerAnnouncements_data() {
    QTest::addColumn<QList<double>>("announced"); // seconds from the start
    QTest::addColumn<bool>("option");             // "When the network changes"
    QTest::addColumn<QList<int>>("checks");       // the seconds whose tick starts one

    QList<double> storm;
    for (int i = 0; i < 100; ++i)
        storm << i * 0.1;
    QList<double> endless;
    for (int i = 0; i <= 150; ++i)
        endless << i;
    QTest::newRow("one announcement: at once") << QList<double>{0} << true << QList<int>{0};
    QTest::newRow("NAT-PMP's and PCP's, repeated: one")
        << QList<double>{0, 0, 0.25, 0.75, 1.75, 3.75, 7.75} << true << QList<int>{0};
    QTest::newRow("a storm of 100 in 10 s: one") << storm << true << QList<int>{0};
    // Until 150 s: the last ones are checked at 180 s.
    QTest::newRow("announcements that go on: one a minute")
        << endless << true << QList<int>{0, 60, 120, 180};
    QTest::newRow("another 30 s on: at the minute")
        << QList<double>{0, 30} << true << QList<int>{0, 60};
    QTest::newRow("another two minutes on: at once")
        << QList<double>{0, 120.5} << true << QList<int>{0, 121};
    QTest::newRow("just after the repeats: at the minute")
        << QList<double>{0, 10} << true << QList<int>{0, 60};
    QTest::newRow("option off: none") << QList<double>{0, 30, 120} << false << QList<int>{};
}

void TstScheduler::routerAnnouncements() {
    QFETCH(QList<double>, announced);
    QFETCH(bool, option);
    QFETCH(QList<int>, checks);
    const Moment t0 = EngineFixture::At(2026, 3, 1, 8);
    WatchOptions options;
    options.checkStartup = false;
    options.checkNetChange = option;
    const WatchState state;
    CheckSchedule schedule;
    schedule.Begin(options);
    schedule.lastTickDay = DayOf(t0);
    // A tick every second; the announcements of the second before it come first.
    QList<int> got;
    qsizetype next = 0;
    for (int second = 0; second <= 200; ++second) {
        for (; next < announced.size() && announced[next] <= second; ++next)
            schedule.RouterAnnounced(t0 + Millis(std::llround(announced[next] * 1000)), options);
        const QString cause = schedule.Due(t0 + second * kOneSecond, options, state);
        if (!cause.isEmpty()) {
            QCOMPARE(cause, CheckCause::Router);
            got << second;
        }
    }
    QCOMPARE(got, checks);
}

// A network change and an announcement due at the same tick: one check, the network
// change's.
void TstScheduler::routerAndNetworkChangeDue() {
    const Moment t0 = EngineFixture::At(2026, 3, 1, 8);
    WatchOptions options;
    options.checkStartup = false;
    CheckSchedule schedule;
    schedule.Begin(options);
    schedule.lastTickDay = DayOf(t0);
    schedule.NetworkChanged(CheckCause::NetChange, t0, options);
    schedule.RouterAnnounced(t0 + 5 * kOneSecond, options);
    QCOMPARE(schedule.Due(t0 + 5 * kOneSecond, options, WatchState()), CheckCause::NetChange);
    QCOMPARE(schedule.Due(t0 + 6 * kOneSecond, options, WatchState()), QString());
    QCOMPARE(schedule.NextDue(t0 + 6 * kOneSecond, options, WatchState()), kNever);
}

namespace {
// What happens to the sleeping engine before its timer is looked at.
enum class Sleep {
    Begun,          // the start-up work done, no start-up check
    NetChange,      // then a network change
    StartupFailed,  // the start-up check gets no address
    StartupReply,   // the start-up check gets an address
    CheckRunning,   // the start-up check is still running
    WakeUp,         // begun, then a resume after two minutes of suspend
    ClockForward,   // begun, then the wall clock set ten minutes on
    OptionsChanged, // begun with nothing enabled, then the interval turned on
};
} // namespace
Q_DECLARE_METATYPE(Sleep)

void TstScheduler::sleepingEngine_data() {
    QTest::addColumn<QByteArray>("checkIni");
    QTest::addColumn<Sleep>("what");
    QTest::addColumn<int>("sleepMs");   // the timer's interval; -1: not armed
    QTest::addColumn<QString>("cause"); // the check it starts when it fires; empty: none

    const Moment t0 = At(10, 9);
    const QByteArray quiet = "[Check]\r\nCheckStartup=0\r\nCheckNetChange=1\r\n";
    const QByteArray halfHour = DateLine("RunLast", t0 - 10 * kOneMinute) +
                                "[Check]\r\nCheckStartup=1\r\nCheckInterval=1\r\n"
                                "CheckIntervalHou=0\r\nCheckIntervalMinute=30\r\n";
    const int twentyMinutes = 20 * 60 * 1000 + 1;

    QTest::newRow("nothing enabled: asleep for good") << quiet << Sleep::Begun << -1 << QString();
    QTest::newRow("interval: until it is due")
        << halfHour << Sleep::Begun << twentyMinutes << "Check by interval";
    QTest::newRow("interval of hours: an hour at most")
        << DateLine("RunLast", t0) +
               "[Check]\r\nCheckStartup=0\r\nCheckInterval=1\r\nCheckIntervalHou=5\r\n"
        << Sleep::Begun << 3600 * 1000 << QString();
    QTest::newRow("network change: until it settles")
        << quiet << Sleep::NetChange << 5000 << "Check by network change";
    QTest::newRow("a check running: nothing armed")
        << halfHour << Sleep::CheckRunning << -1 << QString();
    QTest::newRow("failed start-up check: the back-off")
        << halfHour << Sleep::StartupFailed << 30000 << "Startup check";
    QTest::newRow("reply: the next interval")
        << halfHour << Sleep::StartupReply << 30 * 60 * 1000 + 1 << "Check by interval";
    QTest::newRow("wake-up: checked once settled")
        << quiet << Sleep::WakeUp << 5000 << "Check after wake-up";
    QTest::newRow("clock set on: what is left of the interval")
        << halfHour << Sleep::ClockForward << twentyMinutes - 10 * 60 * 1000 << "Check by interval";
    // Never run before: due at once, and no sooner than a second.
    QTest::newRow("interval turned on: armed at once")
        << quiet << Sleep::OptionsChanged << 1000 << "Check by interval";
}

void TstScheduler::sleepingEngine() {
    QFETCH(QByteArray, checkIni);
    QFETCH(Sleep, what);
    QFETCH(int, sleepMs);
    QFETCH(QString, cause);

    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    server.hang(QStringLiteral("/ip"));
    const QByteArray ini =
        "[General]\r\nIpEchoUrl=" + server.url(QStringLiteral("/ip")).toLatin1() + "\r\n" +
        "IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", At(10, 8)) + checkIni;
    const Moment t0 = At(10, 9);
    EngineFixture f(ini, t0);
    f.Destroy();
    f.tickEverySecond = false;
    f.Create();
    WatchEngine& e = *f.engine;
    QTimer* timer = e.TickTimer();
    // Started, not begun: no tick, nothing armed.
    QVERIFY(!timer->isActive());

    auto endRequest = [&] {
        e.Probe().Client().Abort();
        return QTest::qWaitFor([&] { return !e.Probe().Client().Busy(); }, 5000);
    };
    switch (what) {
    case Sleep::Begun:
        e.BeginChecks(false);
        break;
    case Sleep::NetChange:
        e.BeginChecks(false);
        e.NetworkChanged(CheckCause::NetChange);
        break;
    case Sleep::CheckRunning:
        e.BeginChecks();
        QVERIFY(e.CheckRunning());
        break;
    case Sleep::StartupFailed:
        e.BeginChecks();
        QVERIFY(endRequest());
        break;
    case Sleep::StartupReply:
        e.BeginChecks();
        e.Probe().OnSourceReply("203.0.113.7");
        QVERIFY(endRequest());
        break;
    case Sleep::WakeUp:
        e.BeginChecks(false);
        f.clock.Suspend(120 * kOneSecond);
        e.ClockChanged();
        break;
    case Sleep::ClockForward:
        e.BeginChecks(false);
        f.clock.Advance(10 * kOneMinute);
        e.ClockChanged();
        break;
    case Sleep::OptionsChanged: {
        e.BeginChecks(false);
        QVERIFY(!timer->isActive());
        WatchOptions o = e.Options();
        o.checkInterval = true;
        o.intervalHours = 0;
        o.intervalMinutes = 30;
        e.SetOptions(o);
        break;
    }
    }
    if (sleepMs < 0) {
        QVERIFY(!timer->isActive());
        if (e.CheckRunning())
            QVERIFY(endRequest());
        return;
    }
    QVERIFY(timer->isActive());
    QVERIFY(timer->isSingleShot());
    // The due time rounded up to the millisecond; day fractions may add one more.
    QVERIFY2(qAbs(timer->interval() - sleepMs) <= 1,
             qPrintable(QString::number(timer->interval())));

    // When it fires at that time, the check it was armed for starts.
    QSignalSpy started(&e, &WatchEngine::CheckStarted);
    f.clock.Advance(timer->intervalAsDuration());
    e.Tick(); // what the timer calls
    if (cause.isEmpty()) {
        QCOMPARE(started.count(), 0);
        QVERIFY(timer->isActive());
        return;
    }
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().at(0).toString(), cause);
    QVERIFY(!timer->isActive());
    QVERIFY(endRequest());
}

QTEST_GUILESS_MAIN(TstScheduler)
// "Now" comes through the engine's Env: two engines in one process keep their own times, and
// the times of a reply are the clock's to the millisecond.
void TstScheduler::eachEngineItsOwnClock() {
    const QByteArray ini = "[General]\r\nIpAddress=203.0.113.7\r\n";
    CheckingEngine early(ini, EngineFixture::At(2026, 3, 1, 8) + Millis(1));
    CheckingEngine late(ini, EngineFixture::At(2027, 1, 2, 23, 59, 59) + Millis(999));
    for (CheckingEngine* f : {&early, &late}) {
        QCOMPARE(f->engine->Now(), f->clock.Now());
        QVERIFY(f->StartCheck(CheckCause::Manual));
        f->Reply("198.51.100.9");
        QCOMPARE(f->engine->State().address, QStringLiteral("198.51.100.9"));
        QCOMPARE(f->engine->State().runLast, f->clock.Now());
        QCOMPARE(f->engine->State().changedLast, f->clock.Now());
    }
    QVERIFY(early.engine->State().runLast < late.engine->State().runLast);
}

#include "tst_scheduler.moc"
