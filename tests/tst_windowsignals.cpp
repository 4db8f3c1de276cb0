// The main window's handlers of the watch engine's signals: the status line and the tray
// tooltip, the wait cursor, the Main page after "check now", the minimize timer after the
// start-up check, the tray's error picture, the address box, and an error of the evaluation.
// Driven through real replies from an echo server of our own on 127.0.0.1; what the engine
// itself decides is tst_probe's part.

#include "engine/WatchEngine.h"
#include "platform/core/FetchClient.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainFixture.h"
#include "util/TextFormats.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace wanolog;
using wanolog::test::DateLine;
using wanolog::test::Find;
using wanolog::test::LoopbackHttpServer;
using wanolog::test::MainFixture;

namespace {

constexpr int ciWaitMs = 5000;

const Moment cxNow = MainFixture::At(2026, 3, 1, 8, 0);

// A main window whose echo service is the test's own server at /ip.
class WindowRig {
public:
    // general: more [General] lines of the settings file.
    explicit WindowRig(const QByteArray& general = QByteArray()) {
        const QByteArray ini =
            "[General]\r\nIpEchoUrl=" + server.url(QStringLiteral("/ip")).toLatin1() + "\r\n" +
            general;
        fx = std::make_unique<MainFixture>(ini, cxNow);
        fm = fx->fm.get();
        // The popup is not what these tests look at.
        Find<QCheckBox>(fm, "cbxIpNewMessage")->setChecked(false);
        Find<QCheckBox>(fm, "cbxIpFixLimitMessage")->setChecked(false);
        // After the window's own handlers: what they left when the check ended.
        QObject::connect(fm->engine, &WatchEngine::CheckEnded, &receiver, [this] {
            cursorAtEnd << (QApplication::overrideCursor()
                                ? int(QApplication::overrideCursor()->shape())
                                : -1);
            busyAtEnd << fm->engine->Probe().Client().Busy();
        });
        QObject::connect(fm->engine, &WatchEngine::StatusChanged, &receiver,
                         [this](const QString& text) { statuses << text; });
    }

    WatchEngine& Engine() { return *fm->engine; }
    FetchClient& Client() { return fm->engine->Probe().Client(); }
    int Requests() const { return server.requestCount(QStringLiteral("/ip")); }
    QString Where() const { return QStringLiteral("127.0.0.1:%1").arg(server.port()); }

    // Until the check is over and its request closed.
    bool WaitIdle(int ms = ciWaitMs) {
        QDeadlineTimer deadline(ms);
        while ((Engine().CheckRunning() || Client().Busy()) && !deadline.hasExpired())
            QTest::qWait(5);
        return !Engine().CheckRunning() && !Client().Busy();
    }

    // Starts a check with the given cause as the user or the tick does: "check now", or a
    // tick with only that rule ticked on the Check page.
    void Start(const QString& cause) {
        if (cause == CheckCause::Manual) {
            Find<QPushButton>(fm, "btnCheckNow")->click();
            return;
        }
        Find<QCheckBox>(fm, "cbxCheckStartup")->setChecked(cause == CheckCause::Startup);
        Find<QCheckBox>(fm, "cbxCheckDaily")->setChecked(false);
        Find<UpDown>(fm, "udCheckIntervalHour")->setValue(0); // a minute after the latest address
        Find<UpDown>(fm, "udCheckIntervalMinutes")->setValue(0);
        Find<QCheckBox>(fm, "cbxCheckInterval")->setChecked(cause == CheckCause::Interval);
        Engine().Tick();
    }

    bool Check(const QString& cause = CheckCause::Interval) {
        Start(cause);
        if (Engine().CheckCauseText() != cause)
            return false;
        return WaitIdle();
    }

    LoopbackHttpServer server;
    std::unique_ptr<MainFixture> fx;
    MainWindow* fm = nullptr;
    QObject receiver;
    QList<int> cursorAtEnd; // the override cursor's shape at CheckEnded; -1: none
    QList<bool> busyAtEnd;  // whether the request was still open then
    QStringList statuses;
};

} // namespace

class TestWindowSignals : public QObject {
    Q_OBJECT

private slots:
    // The times in the status line in the C locale's short format ("08:00:00").
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void cleanup() {
        // A test that failed half-way leaves no wait cursor to the next one.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    void statusChangedShowsLineAndTip_data();
    void statusChangedShowsLineAndTip();
    void tipKeepsCharactersWhole();
    void checkEndedRestoresCursor_data();
    void checkEndedRestoresCursor();
    void checkNowWhileOutstanding();
    void manualReplyShowsMainPage_data();
    void manualReplyShowsMainPage();
    void startupReplyArmsMinimize_data();
    void startupReplyArmsMinimize();
    void addressUnknownShowsErrorPicture_data();
    void addressUnknownShowsErrorPicture();
    void addressChangedFillsBox_data();
    void addressChangedFillsBox();
    void evaluationErrorReachesAppException();
};

void TestWindowSignals::statusChangedShowsLineAndTip_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text"); // %1: the service

    QTest::newRow("an address") << 200 << QByteArray("203.0.113.7")
                                << "WAN IP is [203.0.113.7] for 1h30m";
    QTest::newRow("a new address")
        << 200 << QByteArray("203.0.113.9") << "WAN IP is [203.0.113.9] for 0min";
    // Longer than the tooltip's 60 characters.
    QTest::newRow("a failure") << 503 << QByteArray()
                               << "No address since 08:00:00 from %1: HTTP status 503";
    QTest::newRow("not an address")
        << 200 << QByteArray("<html>")
        << "No address since 08:00:00 from %1: the reply is not an address";
}

void TestWindowSignals::statusChangedShowsLineAndTip() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    WindowRig rig("IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", cxNow - 90 * kOneMinute));
    rig.server.reply(QStringLiteral("/ip"), status, body);
    Find<QLineEdit>(rig.fm, "edStat")->setText(QStringLiteral("before"));

    QVERIFY(rig.Check());

    const QString expected = QString(text).replace(QStringLiteral("%1"), rig.Where());
    QCOMPARE(rig.statuses, QStringList{expected});
    QCOMPARE(Find<QLineEdit>(rig.fm, "edStat")->text(), expected);
    QCOMPARE(Find<TrayIcon>(rig.fm, "xTray")->Tip(), expected.left(60));
}

// The tooltip is cut at 60 UTF-16 units, but a character beyond the 16-bit range is never
// cut in half.
void TestWindowSignals::tipKeepsCharactersWhole() {
    WindowRig rig;
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // U+1D11E, two units
    const QString straddling = QString(59, QLatin1Char('x')) + clef + QStringLiteral("tail");
    emit rig.Engine().StatusChanged(straddling);
    QCOMPARE(Find<QLineEdit>(rig.fm, "edStat")->text(), straddling);
    QCOMPARE(Find<TrayIcon>(rig.fm, "xTray")->Tip(), QString(59, QLatin1Char('x')));

    const QString inside = QString(58, QLatin1Char('x')) + clef + QStringLiteral("tail");
    emit rig.Engine().StatusChanged(inside);
    QCOMPARE(Find<TrayIcon>(rig.fm, "xTray")->Tip(), QString(58, QLatin1Char('x')) + clef);

    const QString exact = QString(60, QLatin1Char('y'));
    emit rig.Engine().StatusChanged(exact);
    QCOMPARE(Find<TrayIcon>(rig.fm, "xTray")->Tip(), exact);
}

void TestWindowSignals::checkEndedRestoresCursor_data() {
    QTest::addColumn<QString>("kind");       // reply, status, silent, no helper
    QTest::addColumn<bool>("endsWithReply"); // the check ends before its request does
    QTest::newRow("an address") << "reply" << true;
    QTest::newRow("HTTP status 503") << "status" << false;
    QTest::newRow("a silent server") << "silent" << false;
    QTest::newRow("no helper") << "no helper" << false;
}

// "check now" shows the wait cursor until the check is over: with the reply itself when it
// brings an address, else when the request ends; no cursor is left behind.
void TestWindowSignals::checkEndedRestoresCursor() {
    QFETCH(QString, kind);
    QFETCH(bool, endsWithReply);
    WindowRig rig;
    if (kind == QStringLiteral("reply"))
        rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    else if (kind == QStringLiteral("status"))
        rig.server.reply(QStringLiteral("/ip"), 503, "");
    else if (kind == QStringLiteral("silent"))
        rig.server.hang(QStringLiteral("/ip"));
    rig.Client().timeoutMs = 300;
    if (kind == QStringLiteral("no helper"))
        rig.Client().helper.clear();

    Find<QPushButton>(rig.fm, "btnCheckNow")->click();
    if (kind == QStringLiteral("no helper")) {
        // No check could start: no wait to show.
        QVERIFY(!rig.Engine().CheckRunning());
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    } else {
        QVERIFY(rig.Engine().CheckRunning());
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    QVERIFY(rig.WaitIdle());

    QCOMPARE(rig.cursorAtEnd, QList<int>{-1});
    QCOMPARE(rig.busyAtEnd, QList<bool>{endsWithReply});
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // The stack of override cursors is balanced: the next check pushes and pops one again.
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    rig.Client().helper = FetchClient::HelperPath();
    Find<QPushButton>(rig.fm, "btnCheckNow")->click();
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QVERIFY(rig.WaitIdle());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

// "check now" during the start-up check: no second request, the cursor waits until the
// reply, which brings the Main page back and leaves the minimize timer alone.
void TestWindowSignals::checkNowWhileOutstanding() {
    WindowRig rig;
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    MainWindow* fm = rig.fm;
    Find<QCheckBox>(fm, "cbxMinimize")->setChecked(true);
    Find<QCheckBox>(fm, "cbxCheckStartup")->setChecked(true);
    fm->StartupP();
    QVERIFY(rig.Engine().CheckRunning());
    QVERIFY(rig.Engine().Schedule().startupCheckPending);
    QVERIFY(Find<QTimer>(fm, "tmMini")->isActive());
    // The user goes to the Check page (stopping the timer) and asks for a check.
    Find<QTabWidget>(fm, "pc")->setCurrentWidget(Find<QWidget>(fm, "checkPage"));
    QVERIFY(!Find<QTimer>(fm, "tmMini")->isActive());
    Find<QPushButton>(fm, "btnCheckNow")->click();
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QCOMPARE(rig.Engine().CheckCauseText(), QStringLiteral("Manual check"));

    QVERIFY(rig.WaitIdle());
    QTest::qWait(50); // room for a second request, if one had been started

    // The reply itself (before the end of the request) brought the arrow back.
    QCOMPARE(rig.cursorAtEnd, QList<int>{-1});
    QCOMPARE(rig.busyAtEnd, QList<bool>{true});
    QCOMPARE(rig.Requests(), 1);
    QCOMPARE(Find<QLineEdit>(fm, "edIpAddress")->text(), QStringLiteral("203.0.113.7"));
    QCOMPARE(Find<QTabWidget>(fm, "pc")->currentWidget(), Find<QWidget>(fm, "mainPage"));
    QVERIFY(!Find<QTimer>(fm, "tmMini")->isActive());
    QVERIFY(!rig.Engine().Schedule().startupCheckPending);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(fm->HistoryLinesF(), QStringList{"20260301080000;1;203.0.113.7;Manual check"});
}

void TestWindowSignals::manualReplyShowsMainPage_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("mainShown");
    QTest::newRow("check now, an address") << "Manual check" << 200 << true;
    // No reply was evaluated: the page stays.
    QTest::newRow("check now, a failure") << "Manual check" << 503 << false;
    QTest::newRow("an interval check, an address") << "Check by interval" << 200 << false;
}

// The answer to the user's check is shown: its reply brings the Main page.
void TestWindowSignals::manualReplyShowsMainPage() {
    QFETCH(QString, cause);
    QFETCH(int, status);
    QFETCH(bool, mainShown);
    WindowRig rig;
    rig.server.reply(QStringLiteral("/ip"), status, "203.0.113.7");
    Find<QTabWidget>(rig.fm, "pc")->setCurrentWidget(Find<QWidget>(rig.fm, "checkPage"));

    QVERIFY(rig.Check(cause));

    QCOMPARE(Find<QTabWidget>(rig.fm, "pc")->currentWidget(),
             mainShown ? Find<QWidget>(rig.fm, "mainPage") : Find<QWidget>(rig.fm, "checkPage"));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void TestWindowSignals::startupReplyArmsMinimize_data() {
    QTest::addColumn<bool>("minimizeTicked");
    QTest::addColumn<bool>("wasMinimized");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("armed");
    QTest::newRow("start-up reply") << true << false << "Startup check" << true;
    QTest::newRow("not ticked") << false << false << "Startup check" << false;
    QTest::newRow("minimized before") << true << true << "Startup check" << false;
    QTest::newRow("first reply of an interval check")
        << true << false << "Check by interval" << true;
    QTest::newRow("first reply of a manual check") << true << false << "Manual check" << false;
}

// "Minimize after first check": the first reply of the run arms the minimize timer for 5 s,
// unless the user asked for it or the window was minimized already.
void TestWindowSignals::startupReplyArmsMinimize() {
    QFETCH(bool, minimizeTicked);
    QFETCH(bool, wasMinimized);
    QFETCH(QString, cause);
    QFETCH(bool, armed);
    WindowRig rig;
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    MainWindow* fm = rig.fm;
    Find<QCheckBox>(fm, "cbxMinimize")->setChecked(minimizeTicked);
    if (wasMinimized)
        fm->AppMinimizeP();
    QVERIFY(!Find<QTimer>(fm, "tmMini")->isActive());
    // The start-up check is still owed, whichever check gets the first address.
    rig.Engine().Schedule().startupCheckPending = true;

    QVERIFY(rig.Check(cause));

    QCOMPARE(Find<QTimer>(fm, "tmMini")->isActive(), armed);
    if (armed)
        QCOMPARE(Find<QTimer>(fm, "tmMini")->interval(), 5000);
    QVERIFY(!rig.Engine().Schedule().startupCheckPending);
    // Only a later reply of the run: the first check is over.
    Find<QTimer>(fm, "tmMini")->stop();
    rig.fx->clock.Set(cxNow + 2 * kOneMinute);
    QVERIFY(rig.Check(CheckCause::Interval));
    QVERIFY(!Find<QTimer>(fm, "tmMini")->isActive());
}

void TestWindowSignals::addressUnknownShowsErrorPicture_data() {
    QTest::addColumn<QString>("failure"); // status, reply, no helper
    QTest::newRow("HTTP status 503") << "status";
    QTest::newRow("the reply is not an address") << "reply";
    QTest::newRow("no helper") << "no helper";
}

// A failed attempt puts the error picture up; it stays while the failures last (showing or
// minimizing the window does not take it down); the next address brings the normal
// picture back, and the next failure the error picture again.
void TestWindowSignals::addressUnknownShowsErrorPicture() {
    QFETCH(QString, failure);
    WindowRig rig("IpAddress=203.0.113.7\r\n" + DateLine("ChangedLast", cxNow - kOneDay));
    MainWindow* fm = rig.fm;
    const QString helper = rig.Client().helper;
    auto fail = [&] {
        if (failure == QStringLiteral("status"))
            rig.server.reply(QStringLiteral("/ip"), 503, "203.0.113.7");
        else if (failure == QStringLiteral("reply"))
            rig.server.reply(QStringLiteral("/ip"), 200, "<html>");
        else
            rig.Client().helper.clear();
        return rig.Check();
    };
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->IconKey(), fm->TrayPicture(true).cacheKey());

    QVERIFY(fail());
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->IconKey(), fm->TrayPicture(false).cacheKey());
    QVERIFY2(Find<QLineEdit>(fm, "edStat")
                 ->text()
                 .startsWith(QStringLiteral("No address since 08:00:00 from ")),
             qPrintable(Find<QLineEdit>(fm, "edStat")->text()));
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->Tip(), Find<QLineEdit>(fm, "edStat")->text().left(60));
    QCOMPARE(fm->HistoryLinesF().size(), 1);
    fm->FormShow();
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->IconKey(), fm->TrayPicture(false).cacheKey());
    fm->AppMinimizeP();
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->IconKey(), fm->TrayPicture(false).cacheKey());

    rig.fx->clock.Set(cxNow + 20 * kOneMinute);
    rig.Client().helper = helper;
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    QVERIFY(rig.Check());
    QCOMPARE(Find<QLineEdit>(fm, "edStat")->text(),
             QStringLiteral("WAN IP is [203.0.113.7] for 24h20m"));
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->Tip(), Find<QLineEdit>(fm, "edStat")->text());
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->IconKey(), fm->TrayPicture(true).cacheKey());

    rig.fx->clock.Set(cxNow + 30 * kOneMinute);
    QVERIFY(fail());
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->IconKey(), fm->TrayPicture(false).cacheKey());
    QVERIFY2(Find<QLineEdit>(fm, "edStat")
                 ->text()
                 .startsWith(QStringLiteral("No address since 08:30:00 from ")),
             qPrintable(Find<QLineEdit>(fm, "edStat")->text()));
    QCOMPARE(fm->HistoryLinesF().size(), 2);
}

void TestWindowSignals::addressChangedFillsBox_data() {
    QTest::addColumn<QString>("known"); // empty: none in the settings
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("box"); // after the reply

    QTest::newRow("another address")
        << "203.0.113.7" << QByteArray("203.0.113.70") << "203.0.113.70";
    QTest::newRow("the first address")
        << "" << QByteArray("2001:db8:85a3::8a2e") << "2001:db8:85a3::8a2e";
    // The same address: the box keeps the known text.
    QTest::newRow("blanks and line end around")
        << "203.0.113.7" << QByteArray(" 203.0.113.7\r\n") << "203.0.113.7";
    QTest::newRow("ASCII letters of another case")
        << "2001:DB8::ABCD" << QByteArray("2001:db8:0::ABCD") << "2001:DB8::ABCD";
    // No address at all: nothing changes.
    QTest::newRow("20 bytes") << "" << QByteArray("2001:db8:85a3::8a2e\n") << "0.0.0.0";
    QTest::newRow("not an address") << "203.0.113.7" << QByteArray("Forbidden") << "203.0.113.7";
}

void TestWindowSignals::addressChangedFillsBox() {
    QFETCH(QString, known);
    QFETCH(QByteArray, body);
    QFETCH(QString, box);
    WindowRig rig(known.isEmpty() ? QByteArray()
                                  : "IpAddress=" + known.toLatin1() + "\r\n" +
                                        DateLine("ChangedLast", cxNow - kOneDay));
    rig.server.reply(QStringLiteral("/ip"), 200, body);
    QCOMPARE(Find<QLineEdit>(rig.fm, "edIpAddress")->text(),
             known.isEmpty() ? QStringLiteral("0.0.0.0") : known);

    QVERIFY(rig.Check());

    QCOMPARE(Find<QLineEdit>(rig.fm, "edIpAddress")->text(), box);
    QCOMPARE(Find<QLineEdit>(rig.fm, "edIpAddress")->text(), rig.Engine().State().address);
}

// wanolog.ini cannot be written: the error is not swallowed. With the window hidden it goes
// to the list and the History page, and puts up the error picture; the evaluation ended
// there, so the first check is still owed and nothing arms the minimize timer.
void TestWindowSignals::evaluationErrorReachesAppException() {
    WindowRig rig;
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.9");
    MainWindow* fm = rig.fm;
    QFile::remove(rig.fx->IniPath());
    QVERIFY(QDir().mkpath(rig.fx->IniPath())); // a folder where the file should be
    Find<QCheckBox>(fm, "cbxMinimize")->setChecked(true);
    rig.Engine().Schedule().startupCheckPending = true;
    QVERIFY(!fm->isVisible());

    QVERIFY(rig.Check(CheckCause::Startup));

    const QStringList lines = fm->HistoryLinesF();
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.first().startsWith(QStringLiteral("Error: ")), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(rig.fx->IniPath()), qPrintable(lines.first()));
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->IconKey(), fm->TrayPicture(false).cacheKey());
    QCOMPARE(Find<QTabWidget>(fm, "pc")->currentWidget(), Find<QWidget>(fm, "historyPage"));
    QVERIFY(rig.Engine().Schedule().startupCheckPending);
    QVERIFY(!Find<QTimer>(fm, "tmMini")->isActive());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // The client is ready for the next check.
    QVERIFY(!rig.Engine().CheckRunning());
    QVERIFY(!rig.Client().Busy());
}

QTEST_MAIN(TestWindowSignals)
#include "tst_windowsignals.moc"
