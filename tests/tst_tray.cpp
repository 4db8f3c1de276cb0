// The main window's tray icon: registration, the one-minute blink, the error picture, the
// tooltip and the clicks. The clock is fixed and the blink ticks are called directly.
#include "gui/MainWindow.h"
#include "platform/core/FetchClient.h"
#include "popup/IpPopup.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainFixture.h"
#include "util/AppEvents.h"
#include "util/Errors.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace wanolog;
using namespace wanolog::test;

namespace {

// The tick times of a blink started at xStart, 800 ms apart: the tick at exactly one minute
// compares equal to xStart plus one minute.
Moment TickAtF(Moment xStart, int iTick) {
    return xStart + iTick * Millis(800);
}

} // namespace

class TestTray : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registeredWithNormalPictureAndEmptyTip();
    void removedFirstOnDestroy();
    void blinkAlternatesAndEndsAfterOneMinute();
    void realTimerDrivesTheBlink();
    void secondEventExtendsTheBlink();
    void errorDuringBlinkStaysRed_data();
    void errorDuringBlinkStaysRed();
    void blinkEndedInRedPhaseStartsRed();
    void minimizeLeavesOnlyTheTrayIcon_data();
    void minimizeLeavesOnlyTheTrayIcon();
    void withoutTrayHostMinimizeKeepsTaskbarEntry_data();
    void withoutTrayHostMinimizeKeepsTaskbarEntry();
    void tooltipFollowsEveryReply();
    void tipKeepsFirst60Characters_data();
    void tipKeepsFirst60Characters();
    void leftClick_data();
    void leftClick();
    void rightClickAlwaysShowsWindow();
    void otherClicksDoNothing_data();
    void otherClicksDoNothing();

private:
    void Deliver(TrayClick click);
    // Drives the blink's ticks first..last of a blink started at xStart until it stops.
    struct TBlinkRun {
        int iEnd = 0;       // the tick at which the timer stopped (0: it never did)
        int iWrongTick = 0; // the first tick still blinking in the wrong picture (0: none)
    };
    TBlinkRun BlinkUntilEnd(Moment xStart, int first, int last);
    qint64 Icon() const { return Find<TrayIcon>(fx->fm, "xTray")->IconKey(); }
    qint64 Ok() const { return fx->fm->TrayPicture(true).cacheKey(); }
    qint64 Err() const { return fx->fm->TrayPicture(false).cacheKey(); }

    std::unique_ptr<MainFixture> fx;
    QTemporaryDir xFiles;
    QString sScript, sFolder, sLinkScript, sLinkFolder, sDangling;
};

void TestTray::initTestCase() {
    // The program sets this title at start; FormCreate takes the tooltip from it.
    QApplication::setApplicationDisplayName(QStringLiteral("Wanolog"));
    QVERIFY(xFiles.isValid());
    const QString d = xFiles.path();
    sScript = d + QStringLiteral("/reset router.sh");
    QFile f(sScript);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner));
    sFolder = d + QStringLiteral("/folder");
    QVERIFY(QDir().mkdir(sFolder));
    sLinkScript = d + QStringLiteral("/link.sh");
    QVERIFY(QFile::link(sScript, sLinkScript));
    sLinkFolder = d + QStringLiteral("/linkdir");
    QVERIFY(QFile::link(sFolder, sLinkFolder));
    sDangling = d + QStringLiteral("/gone.sh");
    QVERIFY(QFile::link(d + QStringLiteral("/missing.sh"), sDangling));
}

void TestTray::init() {
    fx = std::make_unique<MainFixture>();
    // Events in these tests come without the popup, which would end the blink when it flies out.
    Find<QCheckBox>(fx->fm, "cbxIpNewMessage")->setChecked(false);
    Find<QCheckBox>(fx->fm, "cbxIpFixLimitMessage")->setChecked(false);
    QVERIFY(!fx->fm->isVisible());
}

void TestTray::cleanup() {
    fx.reset();
}

void TestTray::Deliver(TrayClick click) {
    // Posted as a click would be, then handed over from the event queue.
    Find<TrayIcon>(fx->fm, "xTray")->SimulateClick(click);
    QCoreApplication::sendPostedEvents(Find<TrayIcon>(fx->fm, "xTray"), QEvent::MetaCall);
}

void TestTray::registeredWithNormalPictureAndEmptyTip() {
    MainWindow& fm = *fx->fm;
    QVERIFY(Ok() != Err());
    const auto& calls = Find<TrayIcon>(&fm, "xTray")->Calls();
    QVERIFY(calls.size() >= 2);
    // The creation makes the title the tooltip; the icon, put up once the window is on the
    // screen, comes with the normal picture and that tooltip.
    QCOMPARE(calls.first().change, TrayIcon::Change::ToolTip);
    QCOMPARE(calls.first().tip, QStringLiteral("Wanolog"));
    const auto isShow = [](const TrayIcon::Call& c) { return c.change == TrayIcon::Change::Show; };
    const auto show = std::find_if(calls.cbegin(), calls.cend(), isShow);
    QVERIFY(show != calls.cend());
    QCOMPARE(show->pictureKey, Ok());
    QCOMPARE(show->tip, QStringLiteral("Wanolog"));
    // One icon, shown once, whose clicks reach the window.
    QCOMPARE(int(std::count_if(calls.cbegin(), calls.cend(), isShow)), 1);
    QVERIFY(Find<TrayIcon>(&fm, "xTray")->Registered());
    QVERIFY(bool(Find<TrayIcon>(&fm, "xTray")->OnClicked));
    // The picture stays normal.
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Tip(), QStringLiteral("Wanolog"));
    QCOMPARE(Icon(), Ok());
    QCOMPARE(fm.TrayPicture(true).availableSizes().value(0), QSize(16, 16));
    QCOMPARE(fm.TrayPicture(false).availableSizes().value(0), QSize(16, 16));
    QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
    QCOMPARE(Find<QTimer>(&fm, "tmBlink")->interval(), 800);
}

void TestTray::removedFirstOnDestroy() {
    MainWindow& fm = *fx->fm;
    // Settings that cannot be written must not keep the icon in the tray.
    QFile::remove(fx->IniPath());
    QVERIFY(QDir().mkdir(fx->IniPath()));
    Find<TrayIcon>(&fm, "xTray")->ClearCalls();
    QVERIFY_THROWS_EXCEPTION(EError, fm.FormDestroy());
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Calls().size(), 1);
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Calls().first().change, TrayIcon::Change::Remove);
}

TestTray::TBlinkRun TestTray::BlinkUntilEnd(Moment xStart, int first, int last) {
    MainWindow& fm = *fx->fm;
    TBlinkRun run;
    for (int n = first; n <= last; ++n) {
        fx->clock.Set(TickAtF(xStart, n));
        fm.tmBlinkTimer();
        if (!Find<QTimer>(&fm, "tmBlink")->isActive()) {
            run.iEnd = n;
            break;
        }
        if (run.iWrongTick == 0 && Icon() != (n % 2 == 1 ? Err() : Ok()))
            run.iWrongTick = n;
    }
    return run;
}

void TestTray::blinkAlternatesAndEndsAfterOneMinute() {
    MainWindow& fm = *fx->fm;
    const Moment xStart = MainFixture::At(2026, 3, 1, 9, 15, 0);
    fx->clock.Set(xStart);
    Find<TrayIcon>(&fm, "xTray")->ClearCalls();
    fm.BlinkStartP();
    QVERIFY(Find<QTimer>(&fm, "tmBlink")->isActive());
    QCOMPARE(Icon(), Ok());

    const TBlinkRun run = BlinkUntilEnd(xStart, 1, 200);
    QCOMPARE(run.iWrongTick, 0); // red on odd ticks, normal on even ones
    // Tick 75 falls on the minute exactly and still blinks; tick 76 is the first one past it.
    QCOMPARE(run.iEnd, 76);
    QCOMPARE(Icon(), Ok());
    QCOMPARE(fm.iBlinkTag, 0);
    // One picture per tick, and the one at the start.
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Calls().size(), 1 + 76);
    for (const auto& call : Find<TrayIcon>(&fm, "xTray")->Calls())
        QCOMPARE(call.change, TrayIcon::Change::Picture);
}

void TestTray::realTimerDrivesTheBlink() {
    MainWindow& fm = *fx->fm;
    fm.BlinkStartP();
    QCOMPARE(Icon(), Ok());
    QTRY_COMPARE_WITH_TIMEOUT(Icon(), Err(), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(Icon(), Ok(), 3000);
    QVERIFY(Find<QTimer>(&fm, "tmBlink")->isActive());
}

void TestTray::secondEventExtendsTheBlink() {
    MainWindow& fm = *fx->fm;
    const Moment xStart = MainFixture::At(2026, 3, 1, 9, 15, 0);
    fx->clock.Set(xStart);
    fm.btnTestLogClick(); // a new-address event
    QVERIFY(Find<QTimer>(&fm, "tmBlink")->isActive());
    for (int n = 1; n <= 37; ++n) {
        fx->clock.Set(TickAtF(xStart, n));
        fm.tmBlinkTimer();
    }
    QCOMPARE(Icon(), Err());

    // Let part of the running period pass before the second event, which must not restart it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fx->clock.Set(xStart + 30 * kOneSecond);
    fm.btnTestLogClick();
    QVERIFY(Find<QTimer>(&fm, "tmBlink")->isActive());
    QVERIFY2(Find<QTimer>(&fm, "tmBlink")->remainingTime() < 700,
             qPrintable(QString::number(Find<QTimer>(&fm, "tmBlink")->remainingTime())));
    QCOMPARE(Icon(), Err()); // the phase goes on: the red half is still showing

    const TBlinkRun run = BlinkUntilEnd(xStart, 38, 300);
    QCOMPARE(run.iWrongTick, 0);
    // One minute after the second event is 90 s; the first tick past it is 90.4 s.
    QCOMPARE(run.iEnd, 113);
    QCOMPARE(Icon(), Ok());
    // It ended on a red tick; the phase is reset all the same, so the next blink starts normal.
    fx->clock.Advance(kOneHour);
    fm.btnTestLogClick();
    QCOMPARE(Icon(), Ok());
}

void TestTray::errorDuringBlinkStaysRed_data() {
    QTest::addColumn<QString>("transition");
    QTest::newRow("window shown") << "show";
    QTest::newRow("window minimized") << "minimize";
    QTest::newRow("popup flies out") << "flyout";
    QTest::newRow("popup cleared and closed") << "clear";
    QTest::newRow("new blink") << "blink";
}

void TestTray::errorDuringBlinkStaysRed() {
    QFETCH(QString, transition);
    MainWindow& fm = *fx->fm;
    const Moment xStart = MainFixture::At(2026, 3, 1, 9, 15, 0);
    fx->clock.Set(xStart);
    fm.BlinkStartP();
    fx->clock.Set(TickAtF(xStart, 1));
    fm.tmBlinkTimer();
    fx->clock.Set(TickAtF(xStart, 2));
    fm.tmBlinkTimer();
    QCOMPARE(Icon(), Ok()); // the normal half of the blink

    // An error escaping a handler while the window sits in the tray.
    RunGuarded([] { throw EError(QStringLiteral("disk full")); });
    QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
    QCOMPARE(Icon(), Err());
    QCOMPARE(fm.HistoryLinesF().value(0), QStringLiteral("Error: disk full"));
    QCOMPARE(Find<QTabWidget>(&fm, "pc")->currentWidget(), Find<QWidget>(&fm, "historyPage"));
    // A reply's tooltip leaves the picture as it is: still red.
    fm.SetTrayTip(QStringLiteral("WAN IP is [203.0.113.7] for 0min"));
    QCOMPARE(Icon(), Err());
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Calls().last().pictureKey, Err());

    if (transition == QLatin1String("show")) {
        fm.show();
        QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
    } else if (transition == QLatin1String("minimize")) {
        fm.AppMinimizeP();
        QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
    } else if (transition == QLatin1String("flyout")) {
        fm.ipPopup()->FlyOutNow();
        QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
    } else if (transition == QLatin1String("clear")) {
        fm.ipPopup()->ClearAndClose();
        QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
    } else {
        fm.BlinkStartP(); // the phase was 0: the new blink starts with the normal picture
        QVERIFY(Find<QTimer>(&fm, "tmBlink")->isActive());
    }
    QCOMPARE(Icon(), Ok());
}

void TestTray::blinkEndedInRedPhaseStartsRed() {
    MainWindow& fm = *fx->fm;
    const Moment xStart = MainFixture::At(2026, 3, 1, 9, 15, 0);
    fx->clock.Set(xStart);
    fm.BlinkStartP();
    fx->clock.Set(TickAtF(xStart, 1));
    fm.tmBlinkTimer();
    QCOMPARE(Icon(), Err());
    fm.ShowMainP(); // the user opens the window while red shows
    QVERIFY(fm.isVisible());
    QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
    QCOMPARE(Icon(), Ok());

    fm.AppMinimizeP();
    fx->clock.Set(xStart + 10 * kOneMinute);
    fm.BlinkStartP();
    QCOMPARE(Icon(), Err());
    fx->clock.Set(xStart + 10 * kOneMinute + Millis(800));
    fm.tmBlinkTimer();
    QCOMPARE(Icon(), Ok());
}

void TestTray::minimizeLeavesOnlyTheTrayIcon_data() {
    QTest::addColumn<bool>("automatic"); // the automatic minimize, else the title bar's button
    QTest::addColumn<bool>("error");     // the icon in its error picture, else blinking
    QTest::newRow("title bar, blinking") << false << false;
    QTest::newRow("title bar, error picture") << false << true;
    QTest::newRow("automatic, blinking") << true << false;
    QTest::newRow("automatic, error picture") << true << true;
}

void TestTray::minimizeLeavesOnlyTheTrayIcon() {
    QFETCH(bool, automatic);
    QFETCH(bool, error);
    MainWindow& fm = *fx->fm;
    fm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fm));
    if (error)
        fm.SetTrayLook(TrayLook::Error);
    else
        fm.BlinkStartP();
    QVERIFY(Icon() == Err() || Find<QTimer>(&fm, "tmBlink")->isActive());
    if (automatic)
        Find<QTimer>(&fm, "tmMini")->start(15000);
    Find<TrayIcon>(&fm, "xTray")->ClearCalls();
    // The window leaves the screen and the taskbar; the icon is normal again.
    if (automatic)
        fm.tmMiniTimer();
    else
        fm.setWindowState(fm.windowState() | Qt::WindowMinimized);
    QTRY_VERIFY_WITH_TIMEOUT(!fm.isVisible(), 2000);
    QVERIFY(fm.fMinimizedOnce);
    QVERIFY(!Find<QTimer>(&fm, "tmMini")->isActive());
    QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
    QCOMPARE(Icon(), Ok());
    QVERIFY(!Find<TrayIcon>(&fm, "xTray")->Calls().isEmpty());
    for (const auto& call : Find<TrayIcon>(&fm, "xTray")->Calls())
        QCOMPARE(call.change, TrayIcon::Change::Picture);

    // A right click brings it back, not minimized; showing turns an error picture normal.
    fm.SetTrayLook(TrayLook::Error);
    Deliver(TrayClick::Right);
    QVERIFY(fm.isVisible());
    QVERIFY(!fm.isMinimized());
    QCOMPARE(Icon(), Ok());
    QVERIFY(fm.fMinimizedOnce); // never cleared
}

void TestTray::withoutTrayHostMinimizeKeepsTaskbarEntry_data() {
    // 0 the automatic minimize, 1 the title bar, 2 "Run in background"
    QTest::addColumn<int>("how");
    QTest::newRow("automatic") << 0;
    QTest::newRow("title bar") << 1;
    QTest::newRow("run in background") << 2;
}

void TestTray::withoutTrayHostMinimizeKeepsTaskbarEntry() {
    QFETCH(int, how);
    MainWindow& fm = *fx->fm;
    // The desktop's tray host, absent at first (stock GNOME, or a panel still starting).
    const auto host = std::make_shared<bool>(false);
    Find<TrayIcon>(&fm, "xTray")->SetHostSource([host] { return *host; });
    QVERIFY(Find<TrayIcon>(&fm, "xTray")->Registered());
    QVERIFY(!Find<TrayIcon>(&fm, "xTray")->Shown());
    fm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fm));
    Find<QTimer>(&fm, "tmMini")->start(15000);
    if (how == 0)
        fm.tmMiniTimer();
    else if (how == 1)
        fm.setWindowState(fm.windowState() | Qt::WindowMinimized);
    else
        fm.AppMinimizeP(); // what the close dialog's "Run in background" ends in
    // Minimized in the taskbar, not hidden into nothing.
    QVERIFY(fm.isVisible());
    QVERIFY(fm.isMinimized());
    QVERIFY(fm.fMinimizedOnce);
    QVERIFY(!Find<QTimer>(&fm, "tmMini")->isActive());

    // The host turns up: the icon is there, and the minimized window moves into the tray.
    *host = true;
    Find<TrayIcon>(&fm, "xTray")->HostChanged();
    QVERIFY(Find<TrayIcon>(&fm, "xTray")->Shown());
    QVERIFY(!fm.isVisible());
    // From now on the tray as usual: a right click brings the window, a minimize hides it.
    Deliver(TrayClick::Right);
    QVERIFY(fm.isVisible());
    QVERIFY(!fm.isMinimized());
    fm.AppMinimizeP();
    QVERIFY(!fm.isVisible());

    // The panel goes away with the window in the tray: the window comes back.
    *host = false;
    Find<TrayIcon>(&fm, "xTray")->HostChanged();
    QVERIFY(fm.isVisible());
    // A window the user has open stays as it is when a host comes and goes.
    Deliver(TrayClick::Right);
    *host = true;
    Find<TrayIcon>(&fm, "xTray")->HostChanged();
    *host = false;
    Find<TrayIcon>(&fm, "xTray")->HostChanged();
    QVERIFY(fm.isVisible());
    QVERIFY(!fm.isMinimized());
}

void TestTray::tooltipFollowsEveryReply() {
    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    fx.reset();
    fx = std::make_unique<MainFixture>("[General]\r\nIpEchoUrl=" + server.url("/ip").toUtf8() +
                                       "\r\n");
    MainWindow& fm = *fx->fm;
    Find<QCheckBox>(&fm, "cbxIpNewMessage")->setChecked(false);
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Tip(), QStringLiteral("Wanolog"));

    fm.btnCheckNowClick();
    QTRY_VERIFY_WITH_TIMEOUT(!fm.engine->CheckRunning(), 10000);
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Tip(),
             QStringLiteral("WAN IP is [203.0.113.7] for 0min"));
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Tip(), Find<QLineEdit>(&fm, "edStat")->text());
    QVERIFY(Find<QTimer>(&fm, "tmBlink")->isActive()); // the new address blinks

    // The client finishes its session after the document; a check before that is refused.
    QTRY_VERIFY_WITH_TIMEOUT(!fm.engine->Probe().Client().Busy(), 10000);
    fx->clock.Advance(45 * kOneMinute);
    fm.btnCheckNowClick();
    QTRY_VERIFY_WITH_TIMEOUT(!fm.engine->CheckRunning(), 10000);
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Tip(),
             QStringLiteral("WAN IP is [203.0.113.7] for 45min"));
    QCOMPARE(server.requestCount(QStringLiteral("/ip")), 2);
}

void TestTray::tipKeepsFirst60Characters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tip");
    const QString s = QStringLiteral("WAN IP is [") + QStringLiteral("0123456789").repeated(5) +
                      QStringLiteral("] for 27h7m"); // 72 characters
    QTest::newRow("70 characters") << s.left(70) << s.left(60);
    QTest::newRow("60 characters") << s.left(60) << s.left(60);
    QTest::newRow("61 characters") << s.left(61) << s.left(60);
    const QString sGlobe = QString::fromUtf8("\xF0\x9F\x8C\x8D"); // one character, two UTF-16 units
    QTest::newRow("wide character across the cut") << s.left(59) + sGlobe + s.left(9) << s.left(59);
    QTest::newRow("wide character before the cut")
        << s.left(58) + sGlobe + s.left(9) << s.left(58) + sGlobe;
    QTest::newRow("short") << QStringLiteral("Wanolog") << QStringLiteral("Wanolog");
    QTest::newRow("empty") << QString() << QString();
}

void TestTray::tipKeepsFirst60Characters() {
    QFETCH(QString, text);
    QFETCH(QString, tip);
    MainWindow& fm = *fx->fm;
    RunGuarded([] { throw EError(QStringLiteral("x")); }); // the error picture, to see it re-sent
    Find<TrayIcon>(&fm, "xTray")->ClearCalls();
    fm.SetTrayTip(text);
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Tip(), tip);
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Native()->toolTip(), tip);
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Calls().size(), 1);
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Calls().first().change, TrayIcon::Change::ToolTip);
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Calls().first().tip, tip);
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Calls().first().pictureKey, Err());
}

void TestTray::leftClick_data() {
    QTest::addColumn<QString>("line");   // %S script, %F folder, %L link to script,
                                         // %D link to folder, %G dangling link
    QTest::addColumn<QString>("opened"); // empty: the main window comes up instead
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks only") << " \t "
                                 << "";
    QTest::newRow("folder") << "%F"
                            << "";
    QTest::newRow("link to a folder") << "%D"
                                      << "";
    QTest::newRow("program with arguments") << "%S --flag"
                                            << "";
    QTest::newRow("missing file") << "%S.bak"
                                  << "";
    QTest::newRow("dangling link") << "%G"
                                   << "";
    QTest::newRow("script") << "%S"
                            << "%S";
    QTest::newRow("script with blanks around") << "  \t%S \t "
                                               << "%S";
    QTest::newRow("link to a script") << "%L"
                                      << "%L";
    // %R: clicked with the files' folder as the current folder.
    QTest::newRow("relative script") << "%Rreset router.sh"
                                     << "%S";
    QTest::newRow("relative script, dot first") << "%R ./reset router.sh "
                                                << "%S";
    QTest::newRow("relative folder") << "%Rfolder"
                                     << "";
}

void TestTray::leftClick() {
    QFETCH(QString, line);
    QFETCH(QString, opened);
    const auto expand = [this](QString s) {
        return s.replace(QLatin1String("%S"), sScript)
            .replace(QLatin1String("%F"), sFolder)
            .replace(QLatin1String("%L"), sLinkScript)
            .replace(QLatin1String("%D"), sLinkFolder)
            .replace(QLatin1String("%G"), sDangling);
    };
    MainWindow& fm = *fx->fm;
    const bool fRelative = line.startsWith(QLatin1String("%R"));
    Find<QLineEdit>(&fm, "edClickExec")->setText(expand(line.mid(fRelative ? 2 : 0)));
    const QString before = QDir::currentPath();
    if (fRelative)
        QVERIFY(QDir::setCurrent(xFiles.path()));
    Deliver(TrayClick::Left);
    QVERIFY(QDir::setCurrent(before));
    if (opened.isEmpty()) {
        QVERIFY(fx->desktop.opened.isEmpty());
        QVERIFY(fm.isVisible());
    } else {
        QCOMPARE(fx->desktop.Targets(), QStringList{expand(opened)});
        QCOMPARE(fx->desktop.opened.first().second, ShowMode::Normal);
        QVERIFY(!fm.isVisible());
    }
}

void TestTray::rightClickAlwaysShowsWindow() {
    MainWindow& fm = *fx->fm;
    Find<QLineEdit>(&fm, "edClickExec")->setText(sScript);
    Deliver(TrayClick::Right);
    QVERIFY(fm.isVisible());
    QVERIFY(fx->desktop.opened.isEmpty());
    // Again from the tray after a minimize.
    fm.AppMinimizeP();
    QVERIFY(!fm.isVisible());
    Deliver(TrayClick::Right);
    QVERIFY(fm.isVisible());
    QVERIFY(fx->desktop.opened.isEmpty());
}

void TestTray::otherClicksDoNothing_data() {
    QTest::addColumn<TrayClick>("click");
    QTest::newRow("double click") << TrayClick::Double;
    QTest::newRow("middle click") << TrayClick::Middle;
}

void TestTray::otherClicksDoNothing() {
    QFETCH(TrayClick, click);
    MainWindow& fm = *fx->fm;
    Find<QLineEdit>(&fm, "edClickExec")->setText(sScript); // a left click would open this
    Find<TrayIcon>(&fm, "xTray")->ClearCalls();
    Deliver(click);
    QVERIFY(!fm.isVisible());
    QVERIFY(fx->desktop.opened.isEmpty());
    QVERIFY(Find<TrayIcon>(&fm, "xTray")->Calls().isEmpty());
}

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
