// The two event reactions of the watch and its test address: the record, the log file, the
// settings, the signs for the window and the user's line, in that order.
#include "platform/core/FetchClient.h"
#include "platform/core/LineRunner.h"
#include "platform/core/ProgramStarter.h"
#include "support/CheckingEngine.h"
#include "support/EngineFixture.h"
#include "support/EngineSignals.h"
#include "support/LoopbackHttpServer.h"
#include "util/AppEvents.h"
#include "util/Errors.h"
#include "util/TextFormats.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <QTest>
#include <sys/stat.h>

#include <functional>

using namespace wanolog;
using namespace wanolog::test;

namespace {

using Watch = wanolog::test::CheckingEngine;

// What the engine's signals told, in order.
class Told : public QObject {
public:
    struct Event {
        HistoryRecord record;
        bool showMessage = false;
        bool confirm = false;
    };
    explicit Told(WatchEngine* engine, std::function<void()> onEvent = {})
        : fnOnEvent(std::move(onEvent)) {
        connect(engine, &WatchEngine::Event, this, [this](const WatchEvent& event) {
            if (event.Counted())
                return;
            if (event.kind != WatchEvent::Kind::RecordFailed)
                lines << test::ListLineOf(event);
            if (!event.HasRecord() || !event.reacted)
                return;
            events << Event{event.record, event.showMessage, event.confirm};
            if (fnOnEvent)
                fnOnEvent();
        });
    }
    // The list's lines as the window shows them: newest first.
    QStringList NewestFirst() const {
        QStringList r;
        for (const QString& l : lines)
            r.prepend(l);
        return r;
    }
    HistoryRecord Top() const { return HistoryRecord::FromLine(lines.value(lines.size() - 1)); }

    QStringList lines; // the list's lines, oldest first
    QList<Event> events;

private:
    std::function<void()> fnOnEvent;
};

// Records through the fixture's runner, after a look at the world at the moment of the call.
class HookRunner final : public LineRunner {
public:
    HookRunner(RecordingRunner& inner, std::function<void()> onRun)
        : xInner(inner), fnOnRun(std::move(onRun)) {}
    void Run(const QString& line, const QProcessEnvironment& event) override {
        fnOnRun();
        xInner.Run(line, event);
    }

private:
    RecordingRunner& xInner;
    std::function<void()> fnOnRun;
};

// The fixture's engine again, with another runner.
void UseRunner(EngineFixture& f, LineRunner* runner) {
    f.engine.reset();
    WatchEngine::Env env;
    env.dataFolder = f.DataFolder();
    env.runner = runner;
    env.clock = &f.clock;
    f.engine = std::make_unique<WatchEngine>(env);
    f.engine->Start();
    f.engine->TickTimer()->stop();
    f.engine->Schedule().begun = true;
}

QByteArray IniWith(const QByteArray& general) {
    return "[General]\r\nMinimize=0\r\nIpEchoUrl=http://127.0.0.1:1/ip\r\n" + general;
}

QList<QByteArray> FileLines(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// 1 March 08:00 (a function: the date helpers are not ready during static start-up).
Moment Mar1() {
    return EngineFixture::At(2026, 3, 1, 8);
}

} // namespace

class TstActions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void constantPastLimit();
    void constantKeepsTimesAndSettings();
    void execLine_data();
    void execLine();
    void lineThatCannotRun_data();
    void lineThatCannotRun();
    void newAddressOnDiskFirst();
    void newAddressDefaults();
    void testButton();
    void historyUnwritable_data();
    void historyUnwritable();
    void settingsUnwritable();
    void eventEnvironment_data();
    void eventEnvironment();
};

void TstActions::initTestCase() {
    // The settings file's dates in a regional format written out below.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TstActions::constantPastLimit() {
    // First seen 1 March 08:00, limit 4 days 0 hours 0 minutes.
    Watch f(IniWith("IpAddress=203.0.113.7\r\nChangedLast=3/1/2026 8:00:00 AM\r\n"
                    "RunLast=3/1/2026 8:00:00 AM\r\n"
                    "[Action]\r\nIpFixLimitDay=4\r\nIpFixLimitHour=0\r\n"
                    "IpFixLimitMinute=0\r\n"),
            EngineFixture::At(2026, 3, 5, 9));
    Told told(f.engine.get());
    QCOMPARE(f.engine->State().constantLast, Mar1());

    QVERIFY(f.StartCheck(CheckCause::Interval));
    f.Reply("203.0.113.7");
    const QString first = QStringLiteral("20260301080000;2;97h0m;Check by interval");
    QCOMPARE(told.NewestFirst(), QStringList{first});
    QCOMPARE(f.ReadFile(f.HistoryPath()), first.toLatin1() + "\r\n");

    // An interval check four hours later finds it again.
    f.clock.Advance(4 * kOneHour);
    QVERIFY(f.StartCheck(CheckCause::Interval));
    f.Reply("203.0.113.7");
    const QString second = QStringLiteral("20260301080000;2;101h0m;Check by interval");
    QCOMPARE(told.NewestFirst(), (QStringList{second, first}));
    QCOMPARE(f.ReadFile(f.HistoryPath()), first.toLatin1() + "\r\n" + second.toLatin1() + "\r\n");
    QCOMPARE(f.engine->State().constantLast, Mar1());
    QCOMPARE(f.engine->State().changedLast, Mar1());
}

void TstActions::constantKeepsTimesAndSettings() {
    const QByteArray ini = IniWith("IpAddress=203.0.113.7\r\nChangedLast=3/1/2026 8:00:00 AM\r\n"
                                   "RunLast=3/1/2026 9:00:00 AM\r\n");
    Watch f(ini, EngineFixture::At(2026, 3, 5, 9));
    Told told(f.engine.get());
    QCOMPARE(f.engine->State().runLast, Mar1() + kOneHour);
    QVERIFY(f.StartCheck(CheckCause::Daily));
    f.Reply("203.0.113.7");

    const HistoryRecord xHd = told.Top();
    QCOMPARE(xHd.kind, HistoryKind::ConstantAddress);
    QCOMPARE(xHd.detail, QStringLiteral("97h0m"));
    QCOMPARE(xHd.cause, QStringLiteral("Check by time"));
    QCOMPARE(f.engine->State().changedLast, Mar1());
    QCOMPARE(f.engine->State().constantLast, Mar1());
    // The reply's time is known in the session; the reaction writes no settings.
    QCOMPARE(f.engine->State().runLast, EngineFixture::At(2026, 3, 5, 9));
    QCOMPARE(f.engine->State().address, QStringLiteral("203.0.113.7"));
    QCOMPARE(f.ReadFile(f.IniPath()), ini);
    // The window blinks and shows it.
    QCOMPARE(told.events.size(), 1);
    QCOMPARE(told.events.at(0).record.ToLine(), told.lines.at(0));
}

void TstActions::execLine_data() {
    QTest::addColumn<bool>("constant");  // the event: constant address, else new address
    QTest::addColumn<bool>("ownTicked"); // "Execute line" of the event
    QTest::addColumn<QString>("ownLine");
    QTest::addColumn<QString>("otherLine"); // the other event's line, its box ticked
    QTest::addColumn<QString>("expected");  // the one line run; empty: nothing

    const QString sNew = QStringLiteral("/opt/x/new.sh");
    const QString sFix = QStringLiteral("/opt/x/fix.sh");
    const QString sReset = QStringLiteral("/opt/x/reset.sh");
    for (const bool constant : {false, true}) {
        const QString sOwn = constant ? sFix : sNew;
        const QString sOther = constant ? sNew : sFix;
        const char* ev = constant ? "constant: " : "new: ";
        auto tag = [&](const char* name) { return QByteArray(ev) + name; };
        QTest::newRow(tag("own line").constData()) << constant << true << sOwn << sOther << sOwn;
        QTest::newRow(tag("own line empty").constData())
            << constant << true << QString() << sOther << QString();
        QTest::newRow(tag("own line of blanks").constData())
            << constant << true << QStringLiteral("   ") << sOther << QString();
        QTest::newRow(tag("own line of a tab and blanks").constData())
            << constant << true << QStringLiteral(" \t ") << sOther << QString();
        QTest::newRow(tag("own box not ticked").constData())
            << constant << false << sOwn << sOther << QString();
        QTest::newRow(tag("blanks around").constData())
            << constant << true << QStringLiteral("  /opt/x/reset.sh ") << sOther << sReset;
    }
}

void TstActions::execLine() {
    QFETCH(bool, constant);
    QFETCH(bool, ownTicked);
    QFETCH(QString, ownLine);
    QFETCH(QString, otherLine);
    QFETCH(QString, expected);

    // The address known for nine days: far past the limit.
    Watch f(IniWith("IpAddress=203.0.113.7\r\nChangedLast=2/20/2026 8:00:00 AM\r\n"));
    Told told(f.engine.get());
    f.Options([&](WatchOptions& o) {
        (constant ? o.constantRunLine : o.newRunLine) = ownTicked;
        (constant ? o.constantLine : o.newLine) = ownLine;
        (constant ? o.newRunLine : o.constantRunLine) = true;
        (constant ? o.newLine : o.constantLine) = otherLine;
    });

    QVERIFY(f.StartCheck(CheckCause::Interval));
    f.Reply(constant ? "203.0.113.7" : "203.0.113.9");

    QCOMPARE(told.lines.size(), 1); // the reaction ran to its end
    QCOMPARE(told.Top().kind, constant ? HistoryKind::ConstantAddress : HistoryKind::NewAddress);
    QCOMPARE(f.runner.lines, expected.isEmpty() ? QStringList() : QStringList{expected});
}

// The service's starter on real files: a line that cannot run is one list line saying why,
// after the record, and nothing runs.
void TstActions::lineThatCannotRun_data() {
    QTest::addColumn<QByteArray>("script"); // written to <folder>/mark.sh
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("line");   // %1: the folder
    QTest::addColumn<QString>("reason"); // empty: it runs
    // The script leaves a file behind when it runs.
    const QByteArray marks("#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
    const QString script = QStringLiteral("%1/mark.sh");
    QTest::newRow("a program that runs") << marks << 0755 << script << QString();
    QTest::newRow("missing interpreter")
        << QByteArray("#!/nonexistent/wanolog-shell -e\ntouch ran\n") << 0755 << script
        << "interpreter /nonexistent/wanolog-shell not found";
    QTest::newRow("missing interpreter through env")
        << QByteArray("#!/usr/bin/env wanolog-no-such-shell\ntouch ran\n") << 0755 << script
        << "interpreter wanolog-no-such-shell not found";
    QTest::newRow("path plus argument")
        << marks << 0755 << QStringLiteral("%1/mark.sh --now")
        << "no file has this name (a line names one program and takes no arguments)";
    QTest::newRow("not executable") << marks << 0644 << script << "permission denied";
    QTest::newRow("no such file") << marks << 0755 << QStringLiteral("%1/other.sh") << "not found";
    QTest::newRow("no such program on PATH")
        << marks << 0755 << QStringLiteral("wanolog-no-such-program") << "not found";
    QTest::newRow("a folder") << marks << 0755 << QStringLiteral("%1") << "a folder";
}

void TstActions::lineThatCannotRun() {
    QFETCH(QByteArray, script);
    QFETCH(int, mode);
    QFETCH(QString, line);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/mark.sh");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    if (line.contains(QLatin1String("%1")))
        line = line.arg(dir.path());

    Watch f(IniWith("IpAddress=203.0.113.7\r\n"), EngineFixture::At(2026, 3, 5, 9));
    ProgramStarter starter;
    UseRunner(f, &starter);
    Told told(f.engine.get());
    int failures = 0;
    connect(f.engine.get(), &WatchEngine::Failed, this, [&](std::exception_ptr) { ++failures; });
    QList<WatchEvent> notRun;
    connect(f.engine.get(), &WatchEngine::Event, this, [&](const WatchEvent& event) {
        if (event.kind == WatchEvent::Kind::LineFailed)
            notRun << event;
    });
    f.Options([&](WatchOptions& o) {
        o.newRunLine = true;
        o.newLine = line;
    });
    QVERIFY(f.StartCheck(CheckCause::Interval));
    f.Reply("203.0.113.9");

    const QString record = QStringLiteral("20260305090000;1;203.0.113.9;Check by interval");
    const QString ran = dir.path() + QStringLiteral("/ran");
    if (reason.isEmpty()) {
        QCOMPARE(told.lines, QStringList{record});
        QTRY_VERIFY(QFileInfo::exists(ran));
    } else {
        QCOMPARE(told.lines,
                 (QStringList{record, QStringLiteral("Cannot run ") + line + ": " + reason}));
        QCOMPARE(notRun.size(), 1);
        QCOMPARE(notRun[0].line, line);
        QCOMPARE(notRun[0].reason, reason);
        QCOMPARE(notRun[0].family, 4);
        QCOMPARE(notRun[0].cause, CheckCause::Interval);
        QTest::qWait(300); // time enough for a started script to leave its file
        QVERIFY(!QFileInfo::exists(ran));
    }
    QCOMPARE(failures, 0);
    // The record is written all the same.
    QCOMPARE(f.ReadFile(f.HistoryPath()), record.toLatin1() + "\r\n");
}

void TstActions::newAddressOnDiskFirst() {
    Watch f(IniWith("IpAddress=203.0.113.7\r\n"), EngineFixture::At(2026, 3, 5, 9));
    struct Snapshot {
        bool fTaken = false;
        QByteArray baHistory, baIni;
        int iEvents = 0; // the window's signs (blink, popup) told so far
        int iRun = 0;
    } atEvent, atRun;
    int events = 0;
    auto take = [&](Snapshot& s) {
        s.fTaken = true;
        s.baHistory = f.ReadFile(f.HistoryPath());
        s.baIni = f.ReadFile(f.IniPath());
        s.iEvents = events;
        s.iRun = int(f.runner.lines.size());
    };
    HookRunner runner(f.runner, [&] { take(atRun); });
    UseRunner(f, &runner);
    Told told(f.engine.get(), [&] {
        ++events;
        take(atEvent);
    });
    f.Options([](WatchOptions& o) {
        o.newRunLine = true;
        o.newLine = QStringLiteral("/opt/x/new.sh");
    });
    QVERIFY(f.StartCheck(CheckCause::Interval));

    f.Reply("203.0.113.9");

    QVERIFY(atEvent.fTaken);
    QVERIFY(atRun.fTaken);
    for (const Snapshot* s : {&atEvent, &atRun}) {
        QCOMPARE(s->baHistory, QByteArray("20260305090000;1;203.0.113.9;Check by interval\r\n"));
        QVERIFY(s->baIni.contains("\r\nIpAddress=203.0.113.9\r\n"));
        QVERIFY(s->baIni.contains("\r\nChangedLast=3/5/2026 9:00:00 AM\r\n"));
        QVERIFY(s->baIni.contains("\r\nRunLast=3/5/2026 9:00:00 AM\r\n"));
        QCOMPARE(s->iEvents, 1);
    }
    QCOMPARE(atEvent.iRun, 0); // the popup first, then the line
    QCOMPARE(told.events.size(), 1);
    QVERIFY(told.events.at(0).showMessage);
    QVERIFY(!told.events.at(0).confirm); // it flies in, and out by itself
    QCOMPARE(f.runner.lines, QStringList{QStringLiteral("/opt/x/new.sh")});
}

void TstActions::newAddressDefaults() {
    Watch f(IniWith("IpAddress=203.0.113.7\r\n"), EngineFixture::At(2026, 3, 5, 9));
    Told told(f.engine.get());
    const QString older = QStringLiteral("20260301080000;1;203.0.113.7;Startup check");
    f.WriteFile(f.HistoryPath(), older.toLatin1() + "\r\n");
    QVERIFY(f.StartCheck(CheckCause::Interval));

    f.Reply("203.0.113.9");

    const QString added = QStringLiteral("20260305090000;1;203.0.113.9;Check by interval");
    QCOMPARE(told.lines, QStringList{added});
    QCOMPARE(f.ReadFile(f.HistoryPath()), older.toLatin1() + "\r\n" + added.toLatin1() + "\r\n");
    QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=203.0.113.9\r\n"));
    const WatchState& st = f.engine->State();
    QCOMPARE(st.address, QStringLiteral("203.0.113.9"));
    QCOMPARE(st.runLast, EngineFixture::At(2026, 3, 5, 9));
    QCOMPARE(st.changedLast, st.runLast);
    QCOMPARE(st.constantLast, st.runLast);
    QVERIFY(f.runner.lines.isEmpty());

    // Blink and popup: shown, flying out by itself.
    QCOMPARE(told.events.size(), 1);
    QCOMPARE(told.events.at(0).record.ToLine(), added);
    QVERIFY(told.events.at(0).showMessage);
    QVERIFY(!told.events.at(0).confirm);
}

void TstActions::testButton() {
    Watch f(IniWith("IpAddress=203.0.113.7\r\nChangedLast=3/1/2026 8:00:00 AM\r\n"));
    Told told(f.engine.get());
    // The user's check before: its cause is not the test address's.
    QVERIFY(f.StartCheck(CheckCause::Manual));
    f.Reply("203.0.113.7");
    QVERIFY(told.lines.isEmpty());

    f.engine->SimulateNewAddress(QStringLiteral("127.0.0.9"));

    QCOMPARE(told.lines.size(), 1);
    const HistoryRecord xHd = told.Top();
    QCOMPARE(xHd.kind, HistoryKind::NewAddress);
    QCOMPARE(xHd.cause, QStringLiteral("Test"));
    QCOMPARE(xHd.detail, QStringLiteral("127.0.0.9"));
    QCOMPARE(f.engine->State().address, xHd.detail);
    QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=127.0.0.9\r\n"));
    QCOMPARE(FileLines(f.ReadFile(f.HistoryPath())).size(), 1);
    QCOMPARE(told.events.size(), 1);

    // The next real reply is a new address again.
    f.clock.Advance(kOneHour);
    QVERIFY(f.StartCheck(CheckCause::Interval));
    f.Reply("203.0.113.7");
    QCOMPARE(told.lines.size(), 2);
    const HistoryRecord real = told.Top();
    QCOMPARE(real.kind, HistoryKind::NewAddress);
    QCOMPARE(real.detail, QStringLiteral("203.0.113.7"));
    QCOMPARE(real.cause, QStringLiteral("Check by interval"));
    QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=203.0.113.7\r\n"));
}

// history.log cannot be written: the event happens all the same (the settings, the signs,
// the user's line), and the failure to record is told with it, once for failures in a row.
void TstActions::historyUnwritable_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a dangling symlink") << "symlink";
}

void TstActions::historyUnwritable() {
    QFETCH(QString, fault);
    const Moment now = EngineFixture::At(2026, 3, 5, 9);
    Watch f(IniWith("IpAddress=203.0.113.7\r\nChangedLast=3/1/2026 8:00:00 AM\r\n"), now);
    Told told(f.engine.get());
    QStringList failures; // RecordFailed events, and what was already told when they came
    QObject::connect(
        f.engine.get(), &WatchEngine::Event, f.engine.get(), [&](const WatchEvent& event) {
            if (event.kind != WatchEvent::Kind::RecordFailed)
                return;
            failures << ErrorMessage(event.error) + QStringLiteral(" | events ") +
                            QString::number(told.events.size()) + QStringLiteral(" lines ") +
                            QString::number(f.runner.lines.size());
        });
    int errors = 0;
    QObject::connect(f.engine.get(), &WatchEngine::Failed, f.engine.get(),
                     [&](std::exception_ptr) { ++errors; });
    const auto breakLog = [&] {
        if (fault == QLatin1String("folder"))
            return QDir().mkpath(f.HistoryPath());
        if (fault == QLatin1String("fifo"))
            return ::mkfifo(QFile::encodeName(f.HistoryPath()).constData(), 0644) == 0;
        return QFile::link(f.DataFolder() + QStringLiteral("gone/history.log"), f.HistoryPath());
    };
    QVERIFY(breakLog());
    f.Options([](WatchOptions& o) {
        o.newRunLine = true;
        o.newLine = QStringLiteral("/opt/x/new.sh");
        o.constantRunLine = true;
        o.constantLine = QStringLiteral("/opt/x/constant.sh");
        o.constantLimitDays = 1;
    });

    // A new address: the list line, the save, the event, then the failure, then the line.
    QVERIFY(f.StartCheck(CheckCause::Interval));
    f.Reply("203.0.113.9");
    QCOMPARE(told.lines.size(), 1);
    QCOMPARE(told.Top().detail, QStringLiteral("203.0.113.9"));
    QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=203.0.113.9\r\n"));
    QCOMPARE(told.events.size(), 1);
    QCOMPARE(f.runner.lines, QStringList{QStringLiteral("/opt/x/new.sh")});
    QCOMPARE(f.runner.events[0].value(QStringLiteral("WANOLOG_EVENT")), QStringLiteral("new"));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures[0].startsWith(QStringLiteral("Cannot write history file ") + f.HistoryPath() +
                                    QStringLiteral(": ")),
             qPrintable(failures[0]));
    QVERIFY2(failures[0].endsWith(QLatin1String(" | events 1 lines 0")), qPrintable(failures[0]));
    QCOMPARE(errors, 0);
    QCOMPARE(f.engine->State().changedLast, now);

    // Failures in a row are told once: a constant address a day on.
    f.clock.Advance(kOneDay + 12 * kOneHour);
    QVERIFY(f.StartCheck(CheckCause::Interval));
    f.Reply("203.0.113.9");
    QCOMPARE(told.events.size(), 2);
    QCOMPARE(told.events[1].record.kind, HistoryKind::ConstantAddress);
    QCOMPARE(f.runner.lines.size(), 2);
    QCOMPARE(f.runner.lines[1], QStringLiteral("/opt/x/constant.sh"));
    // The test address goes on as well, and is not told again either.
    f.engine->SimulateNewAddress(QStringLiteral("127.0.0.9"));
    QCOMPARE(told.events.size(), 3);
    QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=127.0.0.9\r\n"));
    QCOMPARE(failures.size(), 1);

    // A record written ends the row; the next failure is told again.
    QVERIFY(QFile::remove(f.HistoryPath()) || QDir().rmdir(f.HistoryPath()));
    f.engine->SimulateNewAddress(QStringLiteral("127.0.0.10"));
    QVERIFY(f.ReadFile(f.HistoryPath()).endsWith(";1;127.0.0.10;Test\r\n"));
    QCOMPARE(failures.size(), 1);
    QVERIFY(QFile::remove(f.HistoryPath()));
    QVERIFY(breakLog());
    f.engine->SimulateNewAddress(QStringLiteral("127.0.0.11"));
    QCOMPARE(told.events.size(), 5);
    QCOMPARE(failures.size(), 2);
    QCOMPARE(errors, 0);
}

void TstActions::settingsUnwritable() {
    Watch f(IniWith("IpAddress=203.0.113.7\r\n"), EngineFixture::At(2026, 3, 5, 9));
    Told told(f.engine.get());
    // A folder in the settings file's place cannot be replaced by a file.
    QVERIFY(QFile::remove(f.IniPath()));
    QVERIFY(QDir().mkpath(f.IniPath()));
    f.Options([](WatchOptions& o) {
        o.newRunLine = true;
        o.newLine = QStringLiteral("/opt/x/new.sh");
    });
    QVERIFY(f.StartCheck(CheckCause::Interval));

    QVERIFY_THROWS_EXCEPTION(EFileError, f.Reply("203.0.113.9"));

    // Logged in full; nothing after the settings follows.
    QCOMPARE(f.ReadFile(f.HistoryPath()),
             QByteArray("20260305090000;1;203.0.113.9;Check by interval\r\n"));
    QCOMPARE(told.NewestFirst(),
             QStringList{QStringLiteral("20260305090000;1;203.0.113.9;Check by interval")});
    QVERIFY(told.events.isEmpty());
    QVERIFY(f.runner.lines.isEmpty());
    QVERIFY(QFileInfo(f.IniPath()).isDir());
}

// The user's line learns what happened from its environment.
void TstActions::eventEnvironment_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("constant");
    QTest::addColumn<QStringList>("expected"); // without WANOLOG_HISTORY
    // The check runs once the network change has settled, at 08:00:05.
    QTest::newRow("new address after a known one")
        << IniWith("IpAddress=203.0.113.7\r\n") << false
        << QStringList{"WANOLOG_ADDRESS=198.51.100.4",
                       "WANOLOG_CHECK=Check by network change",
                       "WANOLOG_DURATION=",
                       "WANOLOG_EVENT=new",
                       "WANOLOG_FAMILY=4",
                       "WANOLOG_PREVIOUS_ADDRESS=203.0.113.7",
                       "WANOLOG_SINCE=20260301080005"};
    QTest::newRow("the first address ever") << IniWith(QByteArray()) << false
                                            << QStringList{"WANOLOG_ADDRESS=198.51.100.4",
                                                           "WANOLOG_CHECK=Check by network change",
                                                           "WANOLOG_DURATION=",
                                                           "WANOLOG_EVENT=new",
                                                           "WANOLOG_FAMILY=4",
                                                           "WANOLOG_PREVIOUS_ADDRESS=",
                                                           "WANOLOG_SINCE=20260301080005"};
    // Four days, 30 minutes and 5 seconds since 25 February 07:30.
    QTest::newRow("constant address")
        << IniWith("IpAddress=203.0.113.7\r\nChangedLast=2/25/2026 7:30:00 AM\r\n") << true
        << QStringList{"WANOLOG_ADDRESS=203.0.113.7",
                       "WANOLOG_CHECK=Check by network change",
                       "WANOLOG_DURATION=96h30m",
                       "WANOLOG_EVENT=constant",
                       "WANOLOG_FAMILY=4",
                       "WANOLOG_PREVIOUS_ADDRESS=",
                       "WANOLOG_SINCE=20260225073000"};
}

void TstActions::eventEnvironment() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, constant);
    QFETCH(QStringList, expected);
    Watch f(ini);
    f.Options([](WatchOptions& o) {
        o.newRunLine = true;
        o.newLine = QStringLiteral("/opt/x/new.sh");
        o.constantRunLine = true;
        o.constantLine = QStringLiteral("/opt/x/fix.sh");
    });
    QVERIFY(f.StartCheck(CheckCause::NetChange));
    f.Reply(constant ? "203.0.113.7" : "198.51.100.4");
    QCOMPARE(f.runner.lines, QStringList{constant ? "/opt/x/fix.sh" : "/opt/x/new.sh"});
    const QProcessEnvironment env = f.runner.events.value(0);
    QCOMPARE(env.value(QStringLiteral("WANOLOG_HISTORY")), f.HistoryPath());
    QStringList got = env.toStringList();
    got.removeAll(QStringLiteral("WANOLOG_HISTORY=") + f.HistoryPath());
    got.sort();
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TstActions)
#include "tst_actions.moc"
