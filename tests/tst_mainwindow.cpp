// The main window's controls and its life: creation, the automatic minimize, the close
// dialog, the application-wide error handler, the clipboard and the link images.

#include "gui/CloseDialog.h"
#include "platform/core/FetchClient.h"
#include "platform/desktop/Resources.h"
#include "platform/desktop/TrayIcon.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainFixture.h"
#include "support/NestedBoxes.h"
#include "util/Errors.h"
#include "util/TextFormats.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace wanolog;
using wanolog::test::DateLine;
using wanolog::test::Find;
using wanolog::test::LoopbackHttpServer;
using wanolog::test::MainFixture;
using wanolog::test::NestedBoxes;
using wanolog::test::RecordingDesktop;

namespace {

// Drives a real MainWindow under Qt Test: controls are found by object name, fed clicks, keys,
// timer calls and engine signals, and compared with what then stands in the window, the settings
// file and the recording desktop. Tests that just read a freshly made window share one; those that
// change it build a fixture of their own. Modal dialogs are answered by a poller set up before the
// call that opens them, because that call does not return until the dialog ends. The family named
// here is the one expected of the form and the close dialog.
const QString csFormFont = QStringLiteral("MS Sans Serif");

// A window made the way the program makes it, timers stopped before they can fire.
std::unique_ptr<MainWindow> MakeMain(const QString& documents, const QString& exe,
                                     DesktopOpener* desktop, const Clock* clock) {
    MainWindowEnv env;
    env.sDocumentsFolder = documents;
    env.sExeFileName = exe;
    // Clock and desktop go in as bare pointers. The callers declare them before the window, so the
    // locals' reverse destruction ends the window first.
    env.xClock = clock;
    env.xDesktop = desktop;
    auto fm = std::make_unique<MainWindow>(env);
    fm->engine->TickTimer()->stop();
    fm->tmInit->stop();
    // Without this call the Check, Action and IP pages are still empty, and versionLabel would
    // find no lbVersion to read.
    fm->AfterShownP(); // as once the window is on the screen
    return fm;
}

// Runs act on the first modal window of type T that appears within the next 3 seconds,
// from the event loop, while the caller sits in its own modal loop.
template <class T> class ModalWatch {
public:
    // Polling starts in the constructor, so a watch has to exist before the call that opens the
    // dialog. That call blocks its caller, and the timer then fires from the dialog's own event
    // loop.
    explicit ModalWatch(std::function<void(T*)> act) : fAct(std::move(act)) {
        xPoll.setInterval(5);
        // The connection ends with its sender xPoll, a member, so the captured this cannot be used
        // after the watch is gone. QTimer cannot be copied, which keeps the watch itself from
        // being copied with a stale capture.
        QObject::connect(&xPoll, &QTimer::timeout, [this] {
            // The cast gives null both when no modal window is up and when the one that is up has
            // another type; the poll then goes on until the time runs out.
            if (T* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && w->isVisible()) {
                // Stopped before the action runs: the action may enter an event loop itself, and a
                // further timeout there would find the same window and act on it a second time.
                xPoll.stop();
                ++iSeen;
                fAct(w);
                // A failed check inside fAct returns early, or the action did not end the
                // dialog: never leave the modal loop open.
                if (w->isVisible()) {
                    ++iForced;
                    // Needs T to be a QDialog. Ending the window here lets the caller's blocked
                    // call return, so a failed test goes on to its checks instead of hanging.
                    w->reject();
                }
            } else if (xClock.hasExpired(3000)) {
                // Gives up without a failure of its own. A test that expected the window learns of
                // it from Seen() still being 0.
                xPoll.stop();
            }
        });
        // The clock starts before the poll, because hasExpired() has a meaning only for a
        // QElapsedTimer that has been started.
        xClock.start();
        xPoll.start();
    }
    // Either 0 or 1, as the poll is not started again after the first window.
    int Seen() const { return iSeen; }
    // Times the watch had to end the window itself.
    int Forced() const { return iForced; }

private:
    // The callers' lambdas capture locals by reference, so a watch is declared after the variables
    // its action uses.
    std::function<void(T*)> fAct;
    QTimer xPoll;
    QElapsedTimer xClock;
    int iSeen = 0;
    int iForced = 0;
};

// Searches at any depth below the window and gives null for an unknown name, or for a control of
// an option page that is not built yet. Tests that take the name from a data row check the result
// before using it.
QWidget* Control(MainWindow* fm, const QString& name) {
    return fm->findChild<QWidget*>(name);
}

// Settings with the IPv6 watch on or off and a known prefix (empty: none found yet).
QByteArray PrefixIni(bool watch, const QString& prefix, Moment since) {
    // Both echo addresses are port 1 of the loopback interface, so a check that starts during a
    // test stays on this machine. Minimize=0 turns the automatic minimize off.
    QByteArray ini = "[General]\r\nMinimize=0\r\nIpEchoUrl=http://127.0.0.1:1/\r\n"
                     "IpEchoUrl6=http://[::1]:1/\r\n";
    // Prefix and date are written together or not at all. With an empty prefix the date argument
    // is not used, which is why tipHoldsThePrefix can pass kNever.
    if (!prefix.isEmpty())
        ini += "Ipv6Prefix=" + prefix.toLatin1() + "\r\n" + DateLine("Ipv6ChangedLast", since);
    // The [Check] header has to follow the optional prefix lines. Placed before them, it would
    // move Ipv6Prefix and its date out of [General].
    return ini + "[Check]\r\nWatchIpv6=" + (watch ? "1" : "0") + "\r\n";
}

// The main page's pictures and the maker's line, at their places without the prefix row.
const QList<QPair<QString, int>>& LowerBlock() {
    // These y values repeat those in controlPlaces_data and must change together with them. The
    // tests add 0 or kPrefixRowHeight to each, depending on whether the IPv6 watch is on.
    static const QList<QPair<QString, int>> a{{"imgOstrel", 103},      {"makerLink", 132},
                                              {"creatorCaption", 163}, {"supportCaption", 163},
                                              {"imgFennimore", 173},   {"imgTallwick", 172}};
    return a;
}

// The first of `mine` that covers another shown control of its page or leaves the page;
// empty when none does.
QString Overlap(QWidget* page, const QList<QWidget*>& mine) {
    // Direct children only, since a widget's geometry is relative to its own parent. The edit
    // inside a spin box has coordinates of that box and would seem to lie in the page's corner.
    const QList<QWidget*> all = page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* w : mine) {
        // isHidden() tells whether a control was hidden itself, not whether it can be seen now, so
        // the answer is right even while another tab is in front.
        if (w->isHidden())
            continue;
        if (!page->rect().contains(w->geometry()))
            return w->objectName() + QStringLiteral(" leaves the page");
        // intersects() needs a shared pixel, so neighbours that merely touch pass. The search ends
        // at the first pair found, and its two names become the text of the failure.
        for (QWidget* o : all)
            if (o != w && !o->isHidden() && o->geometry().intersects(w->geometry()))
                return w->objectName() + QStringLiteral(" covers ") + o->objectName();
    }
    return {};
}

} // namespace

// Qt Test runs the private slots in the order declared, each once per row of the slot with the
// same name plus _data. Renaming one of such a pair without the other cuts the test off from its
// rows. initTestCase and cleanupTestCase frame the whole run.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() {
        // Both are released while the application object still exists. The close dialog is a
        // single instance for the whole process that outlives the fixtures, so no fixture takes it
        // along.
        xShared.reset();
        CloseDialog::DestroyInstanceP();
    }

    void formCreateDataFolder_data();
    void formCreateDataFolder();
    void formCreateLabels();
    void versionLabel_data();
    void versionLabel();
    void form();
    void pages();
    void controlPlaces_data();
    void controlPlaces();
    void controlTexts_data();
    void controlTexts();
    void checkBoxDefaults_data();
    void checkBoxDefaults();
    void spinners_data();
    void spinners();
    void hints_data();
    void hints();
    void fontsAndColours();
    void hiddenControls();
    void rightAlignedLabels();
    void versionLabelsKeepToBottom();
    void closeDialog_data();
    void closeDialog();
    void closeDialogLayout();
    void wmQuitClosesWithoutDialog();
    void errorInClickHandler_data();
    void errorInClickHandler();
    void addressDoubleClickCopies_data();
    void addressDoubleClickCopies();
    void imageClicksOpenUrls_data();
    void imageClicksOpenUrls();
    void startupArmsMinimize_data();
    void startupArmsMinimize();
    void startupWaitsForTheWindow_data();
    void startupWaitsForTheWindow();
    void optionPagesWaitForTheWindow();
    void userPageChangeStopsMinimize();
    void programPageChangeKeepsMinimize();
    void errorBoxesDoNotStack();
    void tickWaitsForTheStartup_data();
    void tickWaitsForTheStartup();
    void pressOnMainPage_data();
    void pressOnMainPage();
    void checkPageFitsItsControls();
    void prefixRow_data();
    void prefixRow();
    void prefixRowFollowsTheOption_data();
    void prefixRowFollowsTheOption();
    void prefixChangedReachesItsBox();
    void prefixDoubleClickCopies_data();
    void prefixDoubleClickCopies();
    void tipHoldsThePrefix_data();
    void tipHoldsThePrefix();
    void formDestroy();

private:
    // One window for the tests that only read its controls.
    MainWindow* Shared() {
        // Built at the first call, after initTestCase has set the style sheet, and kept for the
        // rest of the run. A test that uses this window must leave it as it was: checkBoxDefaults
        // and controlTexts read their expected start values from the same one. The fixture owns
        // the window; callers just borrow the pointer.
        if (!xShared)
            xShared = std::make_unique<MainFixture>();
        return xShared->fm.get();
    }
    std::unique_ptr<MainFixture> xShared;
};

void TestMainWindow::initTestCase() {
    // As the program entry does: the title and the look.
    QApplication::setApplicationDisplayName(QStringLiteral("Wanolog"));
    // Comes before the sheet is opened, because a path that begins with ":/" is looked up in the
    // Qt resource system and not on disk.
    InitResourcesP();
    QFile sheet(QStringLiteral(":/style.qss"));
    // A failure in initTestCase makes Qt Test skip the remaining tests, so no sizes or fonts are
    // compared without the style sheet.
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    // Set on the application, so windows made later take it over. The expected sizes and fonts
    // below assume it.
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

void TestMainWindow::formCreateDataFolder_data() {
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("ini");
    QTest::newRow("plain name") << "wanolog"
                                << "wanolog"
                                << "wanolog.ini";
    QTest::newRow("with extension") << "Wanolog.exe"
                                    << "Wanolog"
                                    << "Wanolog.ini";
    // Just the part after the last dot is dropped: my.tool.bin gives the folder my.tool, and the
    // settings file is that name with .ini added.
    QTest::newRow("two dots") << "my.tool.bin"
                              << "my.tool"
                              << "my.tool.ini";
}

void TestMainWindow::formCreateDataFolder() {
    QFETCH(QString, exe);
    QFETCH(QString, folder);
    QFETCH(QString, ini);
    // Declared before the window and so destroyed after it. The window still writes its settings
    // while it goes, and the folder must exist until then.
    QTemporaryDir tmp;
    RecordingDesktop desktop;
    FixedClock clock(MainFixture::At(2026, 3, 1, 8));
    // The temporary folder starts out empty, so home, user and Documents do not exist either, and
    // the window has to create each level down to its data folder.
    const QString documents = tmp.path() + QStringLiteral("/home/user/Documents");

    auto fm = MakeMain(documents, exe, &desktop, &clock);

    const QString data = documents + QLatin1Char('/') + folder + QLatin1Char('/');
    QVERIFY(QFileInfo(data).isDir());
    QCOMPARE(fm->sDataFolder, data);
    QCOMPARE(fm->sFnHistory, data + QStringLiteral("history.log"));
    QCOMPARE(fm->sFnSettings, data + ini);
    fm.reset(); // destruction writes the settings there
    QVERIFY(QFileInfo(data + ini).isFile());
}

void TestMainWindow::formCreateLabels() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    // A dash is what the date labels hold as long as there is no date to show.
    QCOMPARE(Find<QLabel>(fm, "lbRunLast")->text(), QStringLiteral("-"));
    QCOMPARE(Find<QLabel>(fm, "lbIpActiveDate")->text(), QStringLiteral("-"));
    QCOMPARE(Find<QTabWidget>(fm, "pc")->currentWidget(), Find<QWidget>(fm, "mainPage"));
    // The tray icon's registration: tst_tray.
}

void TestMainWindow::versionLabel_data() {
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.0.0.1") << true << 1 << "V1001";
    QTest::newRow("1.0.0.10") << true << 10 << "V1.0.0.10";
    // With no version available, the build number in this row plays no part in the text.
    QTest::newRow("no version") << false << 1 << "V????";
}

void TestMainWindow::versionLabel() {
    QFETCH(bool, available);
    QFETCH(int, build);
    QFETCH(QString, text);
    QTemporaryDir tmp;
    RecordingDesktop desktop;
    // Version and availability are set before the window is made, as MakeMain builds the Check
    // page and with it the text of this label.
    desktop.versionAvailable = available;
    desktop.version = FileVersion{1, 0, 0, quint16(build)};
    FixedClock clock(MainFixture::At(2026, 3, 1, 8));
    auto fm = MakeMain(tmp.path(), QStringLiteral("wanolog"), &desktop, &clock);
    QCOMPARE(Find<QLabel>(fm, "lbVersion")->text(), text);
    // The texts differ in length, so the label has to grow with its text; a fixed width that fits
    // V1001 could cut off the longer V1.0.0.10.
    QVERIFY(Find<QLabel>(fm, "lbVersion")->width() >=
            Find<QLabel>(fm, "lbVersion")->sizeHint().width());
}

void TestMainWindow::form() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    QCOMPARE(fm->windowTitle(), QStringLiteral("Wanolog"));
    QCOMPARE(fm->size(), QSize(354, 295));
    QCOMPARE(fm->minimumSize(), QSize(354, 295));
    const Qt::WindowFlags flags = fm->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::CustomizeWindowHint); // or the hints above mean nothing on X11
    QCOMPARE(fm->palette().color(QPalette::Window), QColor(Qt::white));
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    // QRect::center() works in whole pixels, so the centres of window and screen can differ by
    // rounding; two pixels in all are allowed for it.
    QVERIFY((fm->geometry().center() - centre).manhattanLength() <= 2);

    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    // The status line: one line at the bottom, read-only, no border.
    QCOMPARE(Find<QLineEdit>(fm, "edStat")->height(), 21);
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, hence the comparison
    // with height() - 1.
    QCOMPARE(Find<QLineEdit>(fm, "edStat")->geometry().bottom(), fm->height() - 1);
    QCOMPARE(Find<QLineEdit>(fm, "edStat")->width(), fm->width());
    QVERIFY(Find<QLineEdit>(fm, "edStat")->isReadOnly());
    QVERIFY(!Find<QLineEdit>(fm, "edStat")->hasFrame());
    // The tab widget gets what the status line leaves: 295 - 21 = 274 pixels of height.
    QCOMPARE(Find<QTabWidget>(fm, "pc")->geometry(), QRect(0, 0, 354, 295 - 21));
    // The history list fills its page, no border, rows 13 pixels high.
    QCOMPARE(Find<QListWidget>(fm, "lbxHistory")->frameShape(), QFrame::NoFrame);
    // The list needs a row before its height can be measured, because sizeHintForRow() gives -1
    // for a row that does not exist.
    fm->HistoryPrependP(QStringLiteral("one"));
    QCOMPARE(Find<QListWidget>(fm, "lbxHistory")->sizeHintForRow(0), 13);
    Find<QTabWidget>(fm, "pc")->setCurrentWidget(Find<QWidget>(fm, "historyPage"));
    // The page may get its final size in a later event, after it has become the current one, so
    // the comparison is repeated until it holds or times out.
    QTRY_COMPARE(Find<QListWidget>(fm, "lbxHistory")->geometry(),
                 Find<QWidget>(fm, "historyPage")->rect());
}

void TestMainWindow::pages() {
    MainWindow* fm = Shared();
    QCOMPARE(Find<QTabWidget>(fm, "pc")->count(), 5);
    const QList<QPair<QWidget*, QString>> expected{{Find<QWidget>(fm, "mainPage"), "Main"},
                                                   {Find<QWidget>(fm, "historyPage"), "History"},
                                                   {Find<QWidget>(fm, "checkPage"), "Check"},
                                                   {Find<QWidget>(fm, "actionPage"), "Action"},
                                                   {Find<QWidget>(fm, "routeProbePage"), "IP"}};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(Find<QTabWidget>(fm, "pc")->widget(i), expected[i].first);
        QCOMPARE(Find<QTabWidget>(fm, "pc")->tabText(i), expected[i].second);
    }
    // The "IP" page: no tab, and the page itself hidden.
    QVERIFY(!Find<QTabWidget>(fm, "pc")->isTabVisible(4));
    QVERIFY(Find<QWidget>(fm, "routeProbePage")->isHidden());
    for (int i = 0; i < 4; ++i)
        QVERIFY(Find<QTabWidget>(fm, "pc")->isTabVisible(i));
}

void TestMainWindow::controlPlaces_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QRect>("place"); // width or height 0: sized to its content
    // Width and height can be left out. They are then 0, which controlPlaces takes as "sized to
    // its content" and not as an expected size.
    auto row = [](const char* name, const char* page, int x, int y, int w = 0, int h = 0) {
        QTest::newRow(name) << name << page << QRect(x, y, w, h);
    };
    // Main
    row("addressCaption", "mainPage", 3, 6);
    row("edIpAddress", "mainPage", 144, 5, 149, 22);
    row("lbRunLastT", "mainPage", 3, 26);
    row("lbRunLast", "mainPage", 3, 41);
    row("lbTActiveSince", "mainPage", 3, 63);
    row("lbIpActiveDate", "mainPage", 3, 79);
    // This row uses the same space as the pictures below: edIpv6Prefix covers y 99 to 119, and
    // imgOstrel starts at 103. That works because the row is hidden while the IPv6 watch is off,
    // as it is in the shared window. prefixRow covers the case with the watch on, where the
    // pictures move down.
    row("prefixCaption", "mainPage", 3, 101);
    row("edIpv6Prefix", "mainPage", 144, 99, 205, 21);
    row("lbIpv6PrefixDate", "mainPage", 3, 121);
    row("imgOstrel", "mainPage", 0, 103, 207, 26);
    row("makerLink", "mainPage", 3, 132);
    row("creatorCaption", "mainPage", 1, 163);
    row("supportCaption", "mainPage", 142, 163);
    row("imgFennimore", "mainPage", 0, 173, 120, 64);
    row("imgTallwick", "mainPage", 142, 172, 170, 65);
    row("imgError", "mainPage", 3, 0, 16, 16);
    row("imgOk", "mainPage", 24, 1, 16, 16);
    row("btnTestLog", "mainPage", 232, 110, 56, 25);
    // Check; a spinner pair is one spin box: edit 21 wide plus the spinner's 16
    row("cbxMinimize", "checkPage", 8, 9);
    row("lbCheck", "checkPage", 8, 33);
    row("btnCheckNow", "checkPage", 184, 30, 77, 25);
    row("cbxCheckStartup", "checkPage", 8, 56);
    row("cbxCheckInterval", "checkPage", 8, 80);
    // The hour box is 21 + 16 = 37 pixels wide and covers x 184 to 220. The minutes start at 224,
    // which leaves a gap of three pixels.
    row("udCheckIntervalHour", "checkPage", 184, 78, 37, 21);
    row("udCheckIntervalMinutes", "checkPage", 224, 78, 37, 21);
    row("cbxCheckDaily", "checkPage", 8, 104);
    row("cbxCheckNetChange", "checkPage", 8, 128);
    row("cbxAskRouter", "checkPage", 184, 128);
    row("udCheckDailyHour", "checkPage", 184, 102, 37, 21);
    row("udCheckDailyMinutes", "checkPage", 224, 102, 37, 21);
    row("cbxConfirmChange", "checkPage", 8, 152);
    row("cbxWatchIpv6", "checkPage", 8, 176);
    row("udIpv6PrefixLength", "checkPage", 184, 174, 43, 21);
    row("lbIpv6PrefixLength", "checkPage", 231, 178);
    row("cbxAutostart", "checkPage", 8, 200);
    row("lbVersionT", "checkPage", 8, 224);
    row("lbVersion", "checkPage", 65, 224);
    // Action
    row("actionIntro", "actionPage", 1, 0);
    row("newAddressHeading", "actionPage", 1, 21);
    row("cbxIpNewMessage", "actionPage", 1, 38);
    row("cbxIpNewConfirm", "actionPage", 112, 38);
    row("cbxIpNewExec", "actionPage", 1, 58);
    row("edIpNewExec", "actionPage", 112, 56, 225, 21);
    row("constantAddressHeading", "actionPage", 0, 86);
    row("constantLimitCaption", "actionPage", 112, 89);
    row("udIpFixLimitDays", "actionPage", 0, 109, 37, 21);
    row("lbIpFixLimitDays", "actionPage", 41, 113);
    row("udIpFixLimitHours", "actionPage", 80, 109, 37, 21);
    row("lbIpFixLimitHours", "actionPage", 121, 113);
    row("udIpFixLimitMinutes", "actionPage", 168, 109, 37, 21);
    row("lbIpFixLimitMinutes", "actionPage", 209, 113);
    row("cbxIpFixLimitMessage", "actionPage", 0, 135);
    row("cbxIpFixLimitConfirm", "actionPage", 112, 135);
    row("cbxIpFixLimitExec", "actionPage", 0, 155);
    row("edIpFixLimitExec", "actionPage", 112, 153, 225, 21);
    row("manualActionHeading", "actionPage", 0, 185);
    row("trayClickCaption", "actionPage", 112, 187);
    row("edClickExec", "actionPage", 0, 209, 337, 21);
    row("trayClickHint", "actionPage", 1, 232);
    // IP (the right-aligned labels have a test of their own)
    row("routeProbeWarning", "routeProbePage", 5, 4);
    row("udHopTimeout", "routeProbePage", 111, 31, 62, 21);
    row("udHopMax", "routeProbePage", 111, 55, 62, 21);
    row("edDummyTarget", "routeProbePage", 111, 79, 82, 21);
    row("cbxRouterSubnet", "routeProbePage", 8, 114);
    row("edRouterSubnet", "routeProbePage", 111, 135, 82, 21);
}

void TestMainWindow::controlPlaces() {
    QFETCH(QString, name);
    QFETCH(QString, page);
    QFETCH(QRect, place);
    QWidget* w = Control(Shared(), name);
    QVERIFY(w);
    // pos() is relative to the parent, so the page has to be right first; the same numbers on
    // another page would be another place.
    QCOMPARE(w->parentWidget()->objectName(), page);
    QCOMPARE(w->pos(), place.topLeft());
    // A width of 0 in the row means that no size is expected. The position above is compared in
    // both cases.
    if (place.width() > 0)
        QCOMPARE(w->size(), place.size());
    else // sized to its content: nothing of the caption is cut off
        QVERIFY2(w->width() >= w->sizeHint().width() && w->height() >= w->sizeHint().height(),
                 qPrintable(QStringLiteral("%1 < %2").arg(w->width()).arg(w->sizeHint().width())));
}

void TestMainWindow::controlTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // The literals are read as UTF-8, so a caption with other than ASCII characters would compare
    // correctly too.
    auto row = [](const char* name, const char* text) {
        QTest::newRow(name) << name << QString::fromUtf8(text);
    };
    row("addressCaption", "Your current IP is:");
    // This is the address box before any check has brought a result. addressDoubleClickCopies
    // relies on it not being empty.
    row("edIpAddress", "0.0.0.0");
    row("lbRunLastT", "checked at");
    row("lbTActiveSince", "and is active at least since");
    row("prefixCaption", "Your IPv6 prefix is:");
    row("edIpv6Prefix", "");
    row("lbIpv6PrefixDate", "-");
    row("creatorCaption", "creator of");
    row("supportCaption", "support by");
    row("btnTestLog", "test log");
    row("cbxMinimize", "Minimize after first check");
    row("lbCheck", "Check for IP");
    row("btnCheckNow", "check now");
    row("cbxCheckStartup", "On every start");
    row("cbxCheckInterval", "Cyclic, every [h/m] ");
    row("cbxCheckDaily", "Every day at [h/m] ");
    row("cbxCheckNetChange", "When the network changes");
    row("cbxAskRouter", "Ask the router first");
    row("cbxConfirmChange", "Confirm a new address with a second service");
    row("cbxWatchIpv6", "Watch the IPv6 prefix too");
    row("lbIpv6PrefixLength", "bits");
    row("lbVersionT", "Version:");
    row("actionIntro", "Define what to do, on...");
    row("newAddressHeading", "New IP");
    row("cbxIpNewMessage", "Show message");
    row("cbxIpNewConfirm", "Confirm");
    row("cbxIpNewExec", "Execute line");
    row("edIpNewExec", "");
    row("constantAddressHeading", "Constant IP");
    row("constantLimitCaption", "Constant IP for more than:");
    row("lbIpFixLimitDays", "days");
    row("lbIpFixLimitHours", "hours");
    row("lbIpFixLimitMinutes", "minutes");
    row("cbxIpFixLimitMessage", "Show message");
    row("cbxIpFixLimitConfirm", "Confirm");
    row("cbxIpFixLimitExec", "Execute line");
    row("edIpFixLimitExec", "");
    row("manualActionHeading", "Manual action");
    row("trayClickCaption", "Left click on the TNA icon");
    row("edClickExec", "");
    row("trayClickHint", "Use this e.g. to reset your router by script.");
    row("routeProbeWarning", "Do not change this - unless you know what you're doing");
    row("hopTimeoutCaption", "hop timeout [ms]");
    row("hopMaxCaption", "max hops");
    row("dummyTargetCaption", "dummy target");
    row("edDummyTarget", "8.8.8.8");
    row("cbxRouterSubnet", "only check if hop 1 ip is");
    row("subnetCaption", "subnet IP");
    row("edRouterSubnet", "192.168.1.*");
}

void TestMainWindow::controlTexts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QWidget* w = Control(Shared(), name);
    QVERIFY(w);
    // Reading the Qt property "text" serves labels, edit boxes, check boxes and buttons alike, so
    // one table can hold the captions of them all.
    QCOMPARE(w->property("text").toString(), text);
    // Left at its default, a QLabel guesses the format and would render a text that looks like
    // HTML as markup. Plain text is shown character by character.
    if (auto* l = qobject_cast<QLabel*>(w))
        QCOMPARE(l->textFormat(), Qt::PlainText);
}

void TestMainWindow::checkBoxDefaults_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("checked");
    QTest::newRow("cbxMinimize") << "cbxMinimize" << true;
    QTest::newRow("cbxCheckStartup") << "cbxCheckStartup" << true;
    QTest::newRow("cbxCheckInterval") << "cbxCheckInterval" << false;
    QTest::newRow("cbxCheckDaily") << "cbxCheckDaily" << false;
    QTest::newRow("cbxCheckNetChange") << "cbxCheckNetChange" << true;
    QTest::newRow("cbxAskRouter") << "cbxAskRouter" << false;
    QTest::newRow("cbxConfirmChange") << "cbxConfirmChange" << true;
    QTest::newRow("cbxWatchIpv6") << "cbxWatchIpv6" << false;
    QTest::newRow("cbxIpNewMessage") << "cbxIpNewMessage" << true;
    QTest::newRow("cbxIpNewConfirm") << "cbxIpNewConfirm" << false;
    QTest::newRow("cbxIpNewExec") << "cbxIpNewExec" << false;
    QTest::newRow("cbxIpFixLimitMessage") << "cbxIpFixLimitMessage" << true;
    QTest::newRow("cbxIpFixLimitConfirm") << "cbxIpFixLimitConfirm" << false;
    QTest::newRow("cbxIpFixLimitExec") << "cbxIpFixLimitExec" << false;
    QTest::newRow("cbxRouterSubnet") << "cbxRouterSubnet" << false;
}

void TestMainWindow::checkBoxDefaults() {
    QFETCH(QString, name);
    QFETCH(bool, checked);
    // The search is by type as well as name, so a control of that name that is no check box gives
    // null and fails here.
    auto* c = Shared()->findChild<QCheckBox*>(name);
    QVERIFY(c);
    QCOMPARE(c->isChecked(), checked);
}

void TestMainWindow::spinners_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::newRow("udCheckIntervalHour") << "udCheckIntervalHour"
                                         << "edCheckIntervalHour" << 4 << 0 << 23 << 1;
    QTest::newRow("udCheckIntervalMinutes") << "udCheckIntervalMinutes"
                                            << "edCheckIntervalMinutes" << 0 << 0 << 59 << 1;
    QTest::newRow("udCheckDailyHour") << "udCheckDailyHour"
                                      << "edCheckDailyHour" << 0 << 0 << 23 << 1;
    QTest::newRow("udCheckDailyMinutes") << "udCheckDailyMinutes"
                                         << "edCheckDailyMinutes" << 0 << 0 << 59 << 1;
    // Zero is not offered as a prefix length. The range ends at 128, the number of bits in an IPv6
    // address.
    QTest::newRow("udIpv6PrefixLength") << "udIpv6PrefixLength"
                                        << "edIpv6PrefixLength" << 64 << 1 << 128 << 1;
    QTest::newRow("udIpFixLimitDays") << "udIpFixLimitDays"
                                      << "edIpFixLimitDays" << 4 << 0 << 99 << 1;
    QTest::newRow("udIpFixLimitHours") << "udIpFixLimitHours"
                                       << "edIpFixLimitHours" << 0 << 0 << 99 << 1;
    QTest::newRow("udIpFixLimitMinutes") << "udIpFixLimitMinutes"
                                         << "edIpFixLimitMinutes" << 0 << 0 << 59 << 1;
    QTest::newRow("udHopTimeout") << "udHopTimeout"
                                  << "edHopTimeout" << 400 << 100 << 10000 << 100;
    QTest::newRow("udHopMax") << "udHopMax"
                              << "edHopMax" << 5 << 1 << 255 << 100;
}

void TestMainWindow::spinners() {
    QFETCH(QString, name);
    QFETCH(QString, edit);
    QFETCH(int, value);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, step);
    auto* u = Shared()->findChild<UpDown*>(name);
    QVERIFY(u);
    QCOMPARE(u->value(), value);
    QCOMPARE(u->minimum(), minimum);
    QCOMPARE(u->maximum(), maximum);
    QCOMPARE(u->singleStep(), step);
    // The edit box of the pair shows the position.
    QCOMPARE(u->Edit()->objectName(), edit);
    // Compares the pointers: the edit box that a search by name finds has to be the very one the
    // spinner drives, not a second control with the same name.
    QCOMPARE(Shared()->findChild<QLineEdit*>(edit), u->Edit());
    QCOMPARE(u->Edit()->text(), QString::number(value));
}

void TestMainWindow::hints_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    const QString go = QStringLiteral("goto this webpage");
    const QString confirm = QStringLiteral("Message need to be confirmed");
    QTest::newRow("edIpAddress") << "edIpAddress"
                                 << "doubleclick to copy";
    QTest::newRow("edIpv6Prefix") << "edIpv6Prefix"
                                  << "doubleclick to copy";
    // The same hint stands on the number and on the "bits" label beside it, so it appears over
    // either of them.
    const QString prefix = QStringLiteral("Addresses that rotate inside this prefix are no change");
    QTest::newRow("udIpv6PrefixLength") << "udIpv6PrefixLength" << prefix;
    QTest::newRow("lbIpv6PrefixLength") << "lbIpv6PrefixLength" << prefix;
    QTest::newRow("cbxAskRouter")
        << "cbxAskRouter"
        << "Ask the router for its public address (NAT-PMP, UPnP) before the echo services";
    QTest::newRow("cbxConfirmChange")
        << "cbxConfirmChange"
        << "Ask a service on another host before a new address counts";
    QTest::newRow("imgOstrel") << "imgOstrel" << go;
    // No page of their own to go to: plain pictures.
    QTest::newRow("imgFennimore") << "imgFennimore" << QString();
    QTest::newRow("imgTallwick") << "imgTallwick" << QString();
    QTest::newRow("lbxHistory") << "lbxHistory"
                                << "Doubleclick to open full log in editor";
    QTest::newRow("cbxIpNewConfirm") << "cbxIpNewConfirm" << confirm;
    QTest::newRow("cbxIpFixLimitConfirm") << "cbxIpFixLimitConfirm" << confirm;
}

void TestMainWindow::hints() {
    QFETCH(QString, name);
    QFETCH(QString, hint);
    QWidget* w = Control(Shared(), name);
    QVERIFY(w);
    QCOMPARE(w->toolTip(), hint);
}

// Under the program's style sheet: the form's font reaches every control; the headings,
// the address and the grey labels keep their own.
void TestMainWindow::fontsAndColours() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    for (QWidget* page : {Find<QWidget>(fm, "mainPage"), Find<QWidget>(fm, "historyPage"),
                          Find<QWidget>(fm, "checkPage"), Find<QWidget>(fm, "actionPage")})
        Find<QTabWidget>(fm, "pc")->setCurrentWidget(
            page); // every page polished as it would be on screen

    // QFont::family() gives the family that was asked for, not the one the system found for it.
    // The comparison therefore holds on a machine without this font.
    QCOMPARE(fm->font().family(), csFormFont);
    QCOMPARE(fm->font().pixelSize(), 11);
    // The headings are larger than the rest, 13 pixels and bold in navy, so the loop over the
    // ordinary controls leaves them out and they are checked on their own.
    const QList<QLabel*> headings{
        Find<QLabel>(fm, "lbCheck"), Find<QLabel>(fm, "newAddressHeading"),
        Find<QLabel>(fm, "constantAddressHeading"), Find<QLabel>(fm, "manualActionHeading")};
    // This also reaches the widgets Qt creates inside others, such as scroll areas and spin box
    // edits, so the font has to get through to those as well. For a widget that is no label the
    // cast below gives null, which is not among the headings, and the widget is checked.
    for (QWidget* w : fm->findChildren<QWidget*>()) {
        if (w == Find<QLineEdit>(fm, "edIpAddress") || headings.contains(qobject_cast<QLabel*>(w)))
            continue;
        QVERIFY2(w->font().family() == csFormFont && w->font().pixelSize() == 11,
                 qPrintable(w->objectName() + QStringLiteral(" ") + w->metaObject()->className() +
                            QStringLiteral(": ") + w->font().toString()));
    }
    for (QLabel* l : headings) {
        // Style sheet fonts and colours are applied when a widget is polished, which normally
        // happens at its first showing. Asking for it here makes the values valid for a label that
        // has not been shown.
        l->ensurePolished();
        QCOMPARE(l->font().family(), csFormFont);
        QCOMPARE(l->font().pixelSize(), 13);
        QVERIFY(l->font().bold());
        QCOMPARE(l->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    }
    QCOMPARE(Find<QLineEdit>(fm, "edIpAddress")->font().family(), QStringLiteral("Arial"));
    QCOMPARE(Find<QLineEdit>(fm, "edIpAddress")->font().pixelSize(), 16);
    QVERIFY(Find<QLineEdit>(fm, "edIpAddress")->font().bold());
    QVERIFY(Find<QLineEdit>(fm, "edIpAddress")->isReadOnly());
    QVERIFY(!Find<QLineEdit>(fm, "edIpAddress")->hasFrame());
    for (QLabel* l :
         QList<QLabel*>{Find<ClickLabel>(fm, "makerLink"), Find<QLabel>(fm, "creatorCaption"),
                        Find<QLabel>(fm, "supportCaption"), Find<QLabel>(fm, "lbVersionT"),
                        Find<QLabel>(fm, "lbVersion")}) {
        l->ensurePolished();
        QCOMPARE(l->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    }
    QVERIFY(!Find<QLabel>(fm, "trayClickHint")->isEnabled());
    // The links' cursors: imageClicksOpenUrls.
}

void TestMainWindow::hiddenControls() {
    MainWindow* fm = Shared();
    // The prefix row too: the IPv6 watch is off by default.
    const QList<QWidget*> hidden{
        Find<QLabel>(fm, "imgError"),        Find<QLabel>(fm, "imgOk"),
        Find<QPushButton>(fm, "btnTestLog"), Find<QLabel>(fm, "prefixCaption"),
        Find<QLineEdit>(fm, "edIpv6Prefix"), Find<QLabel>(fm, "lbIpv6PrefixDate")};
    // Works in both directions: a direct child of the page is hidden exactly when it is in the
    // list, so a control added to the page hidden has to be added there too. The shared window is
    // never shown, so isVisible() would be false for each of them; isHidden() still tells them
    // apart.
    for (QWidget* w :
         Find<QWidget>(fm, "mainPage")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QCOMPARE(w->isHidden(), hidden.contains(w));
    // Both pictures are loaded although hidden, so showing one later needs no further loading.
    QVERIFY(!Find<QLabel>(fm, "imgOk")->pixmap().isNull());
    QVERIFY(!Find<QLabel>(fm, "imgError")->pixmap().isNull());
}

void TestMainWindow::rightAlignedLabels() {
    MainWindow* fm = Shared();
    const QList<QPair<QLabel*, QPoint>> labels{{Find<QLabel>(fm, "hopTimeoutCaption"), {27, 34}},
                                               {Find<QLabel>(fm, "hopMaxCaption"), {59, 58}},
                                               {Find<QLabel>(fm, "dummyTargetCaption"), {41, 82}},
                                               {Find<QLabel>(fm, "subnetCaption"), {59, 138}}};
    // -1 stands for "no label measured yet". The first label sets the edge that the later ones
    // have to share.
    int right = -1;
    for (const auto& [l, at] : labels) {
        QVERIFY(l->alignment() & Qt::AlignRight);
        QCOMPARE(l->y(), at.y());
        // A wider font makes a right-aligned label grow to the left, so the listed x is the
        // furthest right it may begin. hopTimeoutCaption may start at 27 or before, but its right
        // edge stays put.
        QVERIFY(l->x() <= at.x());
        QVERIFY(l->width() >= l->sizeHint().width());
        // All end at one edge, left of their edit boxes at 111.
        if (right < 0)
            right = l->geometry().right();
        // One common right edge below 111 keeps the captions in line and clear of the edit boxes.
        QCOMPARE(l->geometry().right(), right);
        QVERIFY(right < 111);
    }
}

void TestMainWindow::versionLabelsKeepToBottom() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    Find<QTabWidget>(fm, "pc")->setCurrentWidget(Find<QWidget>(fm, "checkPage"));
    QTRY_COMPARE(Find<QLabel>(fm, "lbVersion")->pos(), QPoint(65, 224));
    QCOMPARE(Find<QLabel>(fm, "lbVersionT")->pos(), QPoint(8, 224));
    // The window becomes 46 pixels wider and 40 taller. The labels follow the height alone: y goes
    // from 224 to 264, while x stays at 65 and 8.
    fm->resize(400, 295 + 40);
    QTRY_COMPARE(Find<QLabel>(fm, "lbVersion")->pos(), QPoint(65, 264));
    QCOMPARE(Find<QLabel>(fm, "lbVersionT")->pos(), QPoint(8, 264));
    // Still inside the page.
    QVERIFY(Find<QLabel>(fm, "lbVersion")->geometry().bottom() <
            Find<QWidget>(fm, "checkPage")->height());
}

void TestMainWindow::closeDialog_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("closed");
    // Enter, Return and Esc are expected to do the same as "Run in background". "Exit" is the one
    // choice that really closes the window.
    QTest::newRow("Enter") << "Enter" << false;
    QTest::newRow("Return") << "Return" << false;
    QTest::newRow("Esc") << "Esc" << false;
    QTest::newRow("Run in background") << "Button1" << false;
    QTest::newRow("Exit") << "Button2" << true;
}

void TestMainWindow::closeDialog() {
    QFETCH(QString, choice);
    QFETCH(bool, closed);
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    // Started by hand, so that the check below can show that the close request stops it, whatever
    // the choice was.
    Find<QTimer>(fm, "tmMini")->start(15000);
    QSignalSpy spyClosed(fm, &MainWindow::Closed);

    // Has to stand before close(), which does not return until the dialog is answered. The keys go
    // to the dialog itself and not to a button, so its default button and its handling of Esc are
    // what gets tested.
    ModalWatch<CloseDialog> watch([&](CloseDialog* d) {
        if (choice == QLatin1String("Enter"))
            QTest::keyClick(d, Qt::Key_Enter, Qt::KeypadModifier);
        else if (choice == QLatin1String("Return"))
            QTest::keyClick(d, Qt::Key_Return);
        else if (choice == QLatin1String("Esc"))
            QTest::keyClick(d, Qt::Key_Escape);
        else
            d->findChild<QPushButton*>(choice)->click();
    });
    // QWidget::close() returns false when the window refuses the close event, which is how "Run in
    // background" keeps the program alive.
    const bool granted = fm->close();

    QCOMPARE(watch.Seen(), 1);
    // Shows that the choice itself ended the dialog. A dialog rejected by the watch could
    // otherwise pass for one of the rows that do not close the window.
    QCOMPARE(watch.Forced(), 0);
    QVERIFY(!CloseDialog::Instance()->isVisible());
    QCOMPARE(granted, closed);
    // Closed is emitted just when the window really closes, so a listener is not told of a request
    // that ended in the tray.
    QCOMPARE(spyClosed.size(), closed ? 1 : 0);
    QVERIFY(!Find<QTimer>(fm, "tmMini")->isActive());
    if (!closed) {
        // "Run in background": the program goes to the tray.
        QVERIFY(!fm->isVisible());
        QVERIFY(fm->fMinimizedOnce);
    }
}

void TestMainWindow::closeDialogLayout() {
    MainFixture fx;
    QRect place;
    ModalWatch<CloseDialog> watch([&](CloseDialog* d) {
        // Taken while the dialog is on the screen, as its place is read again only after the
        // dialog has gone.
        place = d->geometry();
        d->Button1->click();
    });
    QVERIFY(!fx.fm->close()); // a close while the window sits in the tray asks all the same
    QCOMPARE(watch.Seen(), 1);
    CloseDialog* d = CloseDialog::Instance();
    QCOMPARE(d->windowTitle(), QStringLiteral("Wanolog"));
    QCOMPARE(place.size(), QSize(272, 73));
    // Centred on the screen (give or take the frame), and no title-bar buttons.
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    const QPoint off = place.center() - centre;
    QVERIFY2(qAbs(off.x()) <= 3 && qAbs(off.y()) <= 3,
             qPrintable(QStringLiteral("%1,%2 %3x%4 vs centre %5,%6")
                            .arg(place.x())
                            .arg(place.y())
                            .arg(place.width())
                            .arg(place.height())
                            .arg(centre.x())
                            .arg(centre.y())));
    QVERIFY(!(d->windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(d->Label2->text(), QStringLiteral("This program should always run in background."));
    QCOMPARE(d->Label2->pos(), QPoint(8, 6));
    QVERIFY(d->Label2->geometry().right() < 272);
    // This is the dialog's own member, which holds its question. It shares nothing but the name
    // with the caption on the main window's IP page.
    QCOMPARE(d->hopTimeoutCaption->text(), QStringLiteral("What do you want to do?"));
    QCOMPARE(d->hopTimeoutCaption->pos(), QPoint(8, 23));
    QCOMPARE(d->Button1->text(), QStringLiteral("Run in background"));
    QCOMPARE(d->Button1->geometry(), QRect(35, 43, 121, 25));
    QCOMPARE(d->Button2->text(), QStringLiteral("Exit"));
    QCOMPARE(d->Button2->geometry(), QRect(163, 43, 75, 25));
    for (QWidget* w : d->findChildren<QWidget*>()) {
        QCOMPARE(w->font().family(), csFormFont);
        QCOMPARE(w->font().pixelSize(), 11);
    }
    // The dialog of the first request is used again.
    ModalWatch<CloseDialog> again([](CloseDialog* dlg) { dlg->Button1->click(); });
    QVERIFY(!fx.fm->close());
    QCOMPARE(again.Seen(), 1);
    // The same object is shown again, so whatever one request changes in the dialog is still there
    // at the next.
    QCOMPARE(CloseDialog::Instance(), d);
    // "Run in background" is the default button from the start, not only while it has focus.
    CloseDialog fresh;
    QVERIFY(fresh.Button1->isDefault());
    QVERIFY(!fresh.Button2->isDefault());
}

void TestMainWindow::wmQuitClosesWithoutDialog() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    QSignalSpy spyClosed(fm, &MainWindow::Closed);
    // Had the dialog come, "Exit" ends it, and the test fails on Seen().
    ModalWatch<CloseDialog> watch([](CloseDialog* d) { d->Button2->click(); });
    // As the session manager asks before the session ends.
    fm->QueryEndSessionP();
    // Once the end of the session has been announced, close() is granted without a question, and
    // Closed is still emitted once.
    QVERIFY(fm->close());
    QCOMPARE(watch.Seen(), 0);
    QCOMPARE(spyClosed.size(), 1);
}

void TestMainWindow::errorInClickHandler_data() {
    QTest::addColumn<bool>("visible");
    QTest::newRow("window hidden") << false;
    QTest::newRow("window shown") << true;
}

// The client still runs a request when "check now" is clicked: its refusal escapes the click
// handler and reaches the application-wide handler.
void TestMainWindow::errorInClickHandler() {
    QFETCH(bool, visible);
    LoopbackHttpServer server;
    // The request to this path stays unanswered, so the client is still busy when the button is
    // clicked.
    server.hang(QStringLiteral("/ip"));
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    if (visible) {
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm));
    }
    FetchClient& client = fm->engine->Probe().Client();
    client.url = server.url(QStringLiteral("/ip"));
    client.Get();
    QString boxText;
    // The error box runs no event loop of its own. It is up when click() returns, and the watch
    // gets to see it only once QTRY_COMPARE below processes events.
    ModalWatch<QMessageBox> watch([&](QMessageBox* box) {
        boxText = box->text();
        box->close();
    });

    Find<QPushButton>(fm, "btnCheckNow")->click();

    const QString message = QStringLiteral("The previous HTTP request is still running");
    // click() runs the handler before it returns, so the line is already in the list. value(0)
    // gives an empty string for an empty list, which fails the comparison instead of reading out
    // of range.
    QCOMPARE(fm->HistoryLinesF().value(0), QStringLiteral("Error: ") + message);
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->IconKey(), fm->TrayPicture(false).cacheKey());
    // The handler was left by an exception, and even so no override cursor may stay behind, or the
    // whole application would keep it.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    if (visible) {
        QTRY_COMPARE(watch.Seen(), 1);
        QCOMPARE(boxText, message);
        QCOMPARE(Find<QTabWidget>(fm, "pc")->currentWidget(), Find<QWidget>(fm, "mainPage"));
    } else {
        // With the window hidden there is no box. The History page is brought to the front
        // instead, so the error is what the user sees on opening the window.
        QVERIFY(!fm->xErrorBox);
        QCOMPARE(watch.Seen(), 0);
        QCOMPARE(Find<QTabWidget>(fm, "pc")->currentWidget(), Find<QWidget>(fm, "historyPage"));
    }
    // The check counts as running until the running request's end.
    QVERIFY(fm->engine->CheckRunning());
    // The server would not end this request, so it is aborted here. The check that waits for it
    // then ends as well, and the fixture is not torn down in the middle of it.
    client.Abort();
    QTRY_VERIFY(!fm->engine->CheckRunning());
}

void TestMainWindow::addressDoubleClickCopies_data() {
    QTest::addColumn<QString>("shown");
    QTest::newRow("before any result") << QString();
    QTest::newRow("an address") << "203.0.113.7";
}

void TestMainWindow::addressDoubleClickCopies() {
    QFETCH(QString, shown);
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    if (!shown.isEmpty())
        Find<QLineEdit>(fm, "edIpAddress")->setText(shown);
    const QString text = Find<QLineEdit>(fm, "edIpAddress")->text();
    QVERIFY(!text.isEmpty());
    QTest::mouseDClick(Find<QLineEdit>(fm, "edIpAddress"), Qt::LeftButton);
    QCOMPARE(fx.desktop.clipboard, text);
    QCOMPARE(Find<QLineEdit>(fm, "edIpAddress")->text(), text);
}

void TestMainWindow::imageClicksOpenUrls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    // The maker's logo and line open the program's documentation: the source tree's README
    // beside this build, as the installed one beside an installed program.
    const QString readme =
        QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../README.md"))
            .canonicalFilePath();
    // canonicalFilePath() gives an empty string for a file that does not exist, and an empty url
    // means "opens nothing" in this table. These two rows therefore need a README.md in the folder
    // above the one that holds the test program.
    QTest::newRow("imgOstrel") << "imgOstrel" << readme;
    QTest::newRow("makerLink") << "makerLink" << readme;
    // The product pictures lead nowhere: no click opens anything.
    QTest::newRow("imgTallwick") << "imgTallwick" << QString();
    QTest::newRow("imgFennimore") << "imgFennimore" << QString();
}

void TestMainWindow::imageClicksOpenUrls() {
    QFETCH(QString, name);
    QFETCH(QString, url);
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    // The minimize timer runs so that the last check can tell whether the click was also taken for
    // a press on the page, which would stop it.
    Find<QTimer>(fm, "tmMini")->start(15000);
    QWidget* w = Control(fm, name);
    QVERIFY(w);
    // The pointing hand appears just over pictures and lines that lead somewhere; the plain
    // pictures keep the arrow.
    QCOMPARE(w->cursor().shape(), url.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    QTest::mouseClick(w, Qt::LeftButton);
    if (url.isEmpty()) {
        QVERIFY(fx.desktop.opened.isEmpty());
    } else {
        QVERIFY(QFileInfo(url).isFile());
        QCOMPARE(fx.desktop.opened.size(), 1);
        QCOMPARE(fx.desktop.opened.first().first, url);
        QVERIFY(fx.desktop.opened.first().second == ShowMode::Maximized);
    }
    // A press on a control is no press on the page.
    QVERIFY(Find<QTimer>(fm, "tmMini")->isActive());
}

void TestMainWindow::startupWaitsForTheWindow_data() {
    QTest::addColumn<bool>("shown");
    QTest::newRow("window on screen: at once") << true;
    QTest::newRow("never exposed: about a second later") << false;
}

void TestMainWindow::startupWaitsForTheWindow() {
    QFETCH(bool, shown);
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    Find<QCheckBox>(fm, "cbxCheckStartup")->setChecked(false); // no probe: one clock tick instead
    Find<QCheckBox>(fm, "cbxMinimize")
        ->setChecked(true); // the minimize timer shows that the start-up ran
    if (shown) {
        fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(fm));
    }
    QElapsedTimer clock;
    clock.start();
    // Started by hand right after the clock, so the measured time covers the whole wait for the
    // window.
    fm->tmInit->start();
    if (!shown) {
        // 300 ms lies well inside the wait of about a second, so the start-up must not have run
        // yet. This time counts towards the 900 ms below.
        QTest::qWait(300);
        QVERIFY(!Find<QTimer>(fm, "tmMini")->isActive());
        QVERIFY(fm->tmInit->isActive()); // still waiting for the window
    }
    QTRY_VERIFY_WITH_TIMEOUT(Find<QTimer>(fm, "tmMini")->isActive(), 5000);
    QVERIFY(!fm->tmInit->isActive());
    // 900 ms separates the two cases. A window on the screen starts its work before that; one that
    // is never exposed starts about a second later, and the limit leaves some room for timer
    // accuracy.
    if (shown)
        QVERIFY2(clock.elapsed() < 900, QByteArray::number(clock.elapsed()).constData());
    else
        QVERIFY2(clock.elapsed() >= 900, QByteArray::number(clock.elapsed()).constData());
    fm->hide();
}

void TestMainWindow::optionPagesWaitForTheWindow() {
    QTemporaryDir tmp;
    RecordingDesktop desktop;
    FixedClock clock(MainFixture::At(2026, 3, 1, 8));
    desktop.documentsFolder = tmp.path();
    // The folder and file name follow from the program name wanolog, as in formCreateDataFolder.
    // The file has to be in place before the window is made, because the window reads it while it
    // is constructed.
    QVERIFY(QDir(tmp.path()).mkpath(QStringLiteral("wanolog")));
    QFile ini(tmp.path() + QStringLiteral("/wanolog/wanolog.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // CheckIntervalHou is the key as the program reads it: the 7 given here comes back as
    // intervalHours below.
    ini.write("[General]\r\nMinimize=1\r\nIpAddress=203.0.113.7\r\n"
              "IpEchoUrl=http://127.0.0.1:1/\r\n[Check]\r\nCheckStartup=0\r\n"
              "CheckIntervalHou=7\r\nConfirmChange=0\r\n[Action]\r\nClickExec=/bin/true\r\n");
    // Closing writes out what the QFile still buffers, so the window finds the complete text.
    ini.close();
    MainWindowEnv env;
    env.sDocumentsFolder = tmp.path();
    env.sExeFileName = QStringLiteral("wanolog");
    env.xClock = &clock;
    env.xDesktop = &desktop;
    // Made directly and not through MakeMain, which calls AfterShownP at once and so would build
    // the pages whose absence is checked here.
    MainWindow fm(env);
    // Just the tick timer is stopped. tmInit is left alone, as the start-up it leads to is what
    // this test waits for.
    fm.engine->TickTimer()->stop();
    // A copy, kept for comparison with the engine's options after the pages have been built.
    // Filling a control may set off its change signal, and that must not write anything back.
    const WatchOptions loaded = fm.engine->Options();
    QCOMPARE(loaded.intervalHours, 7);
    QVERIFY(!loaded.confirmChange);

    // Made without them: the main page shows the address, the pages of options are empty,
    // the tray icon is not up yet.
    QCOMPARE(Find<QLineEdit>(&fm, "edIpAddress")->text(), QStringLiteral("203.0.113.7"));
    QVERIFY(!Find<TrayIcon>(&fm, "xTray")->Registered());
    QVERIFY(Find<QWidget>(&fm, "checkPage")->findChildren<QWidget*>().isEmpty());
    QVERIFY(Find<QWidget>(&fm, "actionPage")->findChildren<QWidget*>().isEmpty());
    QVERIFY(Find<QWidget>(&fm, "routeProbePage")->findChildren<QWidget*>().isEmpty());

    // On the screen: they are built before the start-up work, showing the options read.
    fm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fm));
    QTRY_VERIFY_WITH_TIMEOUT(Find<QTimer>(&fm, "tmMini")->isActive(), 3000); // the start-up ran
    QVERIFY(Find<TrayIcon>(&fm, "xTray")->Registered());
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Tip(), QStringLiteral("Wanolog"));
    auto* confirm =
        Find<QWidget>(&fm, "checkPage")->findChild<QCheckBox*>(QStringLiteral("cbxConfirmChange"));
    QVERIFY(confirm);
    QVERIFY(!confirm->isChecked());
    QCOMPARE(Find<UpDown>(&fm, "udCheckIntervalHour")->value(), 7);
    QVERIFY(!Find<QCheckBox>(&fm, "cbxCheckStartup")->isChecked());
    QVERIFY(Find<QCheckBox>(&fm, "cbxMinimize")->isChecked());
    QCOMPARE(Find<QLineEdit>(&fm, "edClickExec")->text(), QStringLiteral("/bin/true"));
    QVERIFY(!Find<QLabel>(&fm, "lbVersion")->text().isEmpty());
    // Building them changed no option; the controls tell the engine from then on.
    QVERIFY(fm.engine->Options() == loaded);
    // The box was off in the settings file, so one click turns it on, and the engine has to have
    // the new value by the next line.
    confirm->click();
    QVERIFY(fm.engine->Options().confirmChange);
    Find<UpDown>(&fm, "udCheckIntervalHour")->setValue(9);
    QCOMPARE(fm.engine->Options().intervalHours, 9);
    // Once only: a second start-up keeps the controls and their bindings.
    const QList<QWidget*> built = Find<QWidget>(&fm, "checkPage")->findChildren<QWidget*>();
    fm.AfterShownP();
    // Compares the pointers in their order. Controls that had been built anew would be other
    // objects, and their signals would be connected a second time.
    QCOMPARE(Find<QWidget>(&fm, "checkPage")->findChildren<QWidget*>(), built);
    const auto& calls = Find<TrayIcon>(&fm, "xTray")->Calls();
    QCOMPARE(
        std::count_if(calls.cbegin(), calls.cend(),
                      [](const TrayIcon::Call& c) { return c.change == TrayIcon::Change::Show; }),
        1);
    fm.hide();
}

void TestMainWindow::startupArmsMinimize_data() {
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("minimizedBefore");
    QTest::addColumn<bool>("armed");
    QTest::newRow("ticked") << true << false << true;
    QTest::newRow("not ticked") << false << false << false;
    // The option is ticked here as well, but a window that has been minimized once is not
    // minimized automatically again.
    QTest::newRow("minimized before") << true << true << false;
}

void TestMainWindow::startupArmsMinimize() {
    QFETCH(bool, ticked);
    QFETCH(bool, minimizedBefore);
    QFETCH(bool, armed);
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    Find<QCheckBox>(fm, "cbxCheckStartup")->setChecked(false); // no probe: one clock tick instead
    Find<QCheckBox>(fm, "cbxMinimize")->setChecked(ticked);
    if (minimizedBefore)
        fm->AppMinimizeP();
    // Calls the timer's handler directly, so the test need not wait for the window to be exposed.
    fm->tmInitTimer();
    QVERIFY(!fm->tmInit->isActive());
    QVERIFY(!fm->engine->CheckRunning());
    QCOMPARE(Find<QTimer>(fm, "tmMini")->isActive(), armed);
    if (armed) {
        QCOMPARE(Find<QTimer>(fm, "tmMini")->interval(), 15000);
        // A single shot, so the window goes away once and does not vanish again 15 seconds after
        // the user has brought it back.
        QVERIFY(Find<QTimer>(fm, "tmMini")->isSingleShot());
    }
}

void TestMainWindow::userPageChangeStopsMinimize() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    Find<QTimer>(fm, "tmMini")->start(15000);
    QTabBar* bar = Find<QTabWidget>(fm, "pc")->tabBar();
    // A real click on the third tab, index 2, which is the Check page. Only a change made by the
    // user counts as a sign that someone is at the window; compare programPageChangeKeepsMinimize.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    QCOMPARE(Find<QTabWidget>(fm, "pc")->currentWidget(), Find<QWidget>(fm, "checkPage"));
    QVERIFY(!Find<QTimer>(fm, "tmMini")->isActive());
}

void TestMainWindow::programPageChangeKeepsMinimize() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    Find<QTimer>(fm, "tmMini")->start(15000);
    // The window is hidden, so the error handler changes to the History page itself. Such a change
    // by the program must leave the timer running.
    fm->AppExceptionP(std::make_exception_ptr(EError(QStringLiteral("disk full"))));
    QCOMPARE(Find<QTabWidget>(fm, "pc")->currentWidget(), Find<QWidget>(fm, "historyPage"));
    QCOMPARE(fm->HistoryLinesF().value(0), QStringLiteral("Error: disk full"));
    QVERIFY(Find<QTimer>(fm, "tmMini")->isActive());
}

// An error that repeats while its box is open (every tick, say) adds list lines, not boxes;
// the box runs no loop of its own, and once it is answered the next error opens a new one.
void TestMainWindow::errorBoxesDoNotStack() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    // Counts boxes that run an event loop of their own. Zero means that AppExceptionP returned
    // each time without waiting for an answer.
    NestedBoxes nested;
    for (int i = 1; i <= 3; ++i)
        fm->AppExceptionP(
            std::make_exception_ptr(EError(QStringLiteral("<b>disk</b> full %1").arg(i))));
    QCOMPARE(nested.Seen(), 0);
    // Tests for visibility, because a box that has been closed can stay among the top-level
    // widgets until it is deleted.
    const auto visibleBoxes = [] {
        QList<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                boxes << b;
        return boxes;
    };
    QCOMPARE(visibleBoxes().size(), 1);
    QMessageBox* box = visibleBoxes().first();
    // The box keeps the text of the first error. The second and third reach the list alone, newest
    // on top.
    QCOMPARE(box->text(), QStringLiteral("<b>disk</b> full 1"));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->windowTitle(), QStringLiteral("Wanolog"));
    QCOMPARE(fm->HistoryLinesF().mid(0, 3),
             (QStringList{QStringLiteral("Error: <b>disk</b> full 3"),
                          QStringLiteral("Error: <b>disk</b> full 2"),
                          QStringLiteral("Error: <b>disk</b> full 1")}));
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->IconKey(), fm->TrayPicture(false).cacheKey());
    // Answered: the next error has a box of its own again.
    QTest::keyClick(box, Qt::Key_Return);
    // The box goes away through the event loop, hence the repeated check. Once xErrorBox is null,
    // the next error can open a box again.
    QTRY_VERIFY(!fm->xErrorBox);
    QTRY_COMPARE(visibleBoxes().size(), 0);
    fm->AppExceptionP(std::make_exception_ptr(EError(QStringLiteral("disk full 4"))));
    QCOMPARE(visibleBoxes().size(), 1);
    QCOMPARE(visibleBoxes().first()->text(), QStringLiteral("disk full 4"));
    // Closed here so that no visible box is left over for the tests that follow.
    fm->xErrorBox->close();
}

// A tick that comes before the start-up work starts nothing: the start-up check goes first,
// and a due daily check is not used up by it.
void TestMainWindow::tickWaitsForTheStartup_data() {
    QTest::addColumn<bool>("startupCheck");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<bool>("dailyUsed");
    // The start-up check goes ahead of the daily one, which stays due: dailyCheckDone remains
    // false. Without a start-up check the first tick takes the daily check, due since 00:00, and
    // marks it as done.
    QTest::newRow("on every start") << true << "Startup check" << false;
    QTest::newRow("no start-up check") << false << "Check by time" << true;
}

void TestMainWindow::tickWaitsForTheStartup() {
    QFETCH(bool, startupCheck);
    QFETCH(QString, progress);
    QFETCH(bool, dailyUsed);
    MainFixture fx; // 1 March 2026, 08:00
    MainWindow* fm = fx.fm.get();
    fm->engine->Schedule().begun = false; // as the program is until its start-up work has run
    Find<QCheckBox>(fm, "cbxCheckStartup")->setChecked(startupCheck);
    Find<QCheckBox>(fm, "cbxCheckDaily")->setChecked(true);    // daily at 00:00: due
    Find<QCheckBox>(fm, "cbxCheckInterval")->setChecked(true); // never ran: due
    Find<QCheckBox>(fm, "cbxMinimize")->setChecked(false);
    fm->engine->Tick();
    QVERIFY(!fm->engine->CheckRunning());
    QVERIFY(!fm->engine->Schedule().dailyCheckDone);
    QCOMPARE(fm->engine->CheckCauseText(), QString());
    // Switched off again so that the daily check is the one thing due when the start-up work
    // ticks. Otherwise the cause in the second row would depend on which of the two goes first.
    Find<QCheckBox>(fm, "cbxCheckInterval")->setChecked(false);
    fm->tmInitTimer();
    QVERIFY(fm->engine->CheckRunning());
    QCOMPARE(fm->engine->CheckCauseText(), progress);
    QCOMPARE(fm->engine->Schedule().dailyCheckDone, dailyUsed);
    fm->engine->Probe().Client().Abort();
    QTRY_VERIFY(!fm->engine->CheckRunning());
}

void TestMainWindow::pressOnMainPage_data() {
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("stops");
    // imgTallwick, the picture that reaches furthest right, covers x 142 to 311, so x = 330 is
    // free page. The point (10, 10) lies on the address caption, which starts at (3, 6).
    QTest::newRow("free area") << QPoint(330, 150) << true;
    QTest::newRow("free area below the pictures") << QPoint(330, 240) << true;
    QTest::newRow("on a label") << QPoint(10, 10) << false;
}

void TestMainWindow::pressOnMainPage() {
    QFETCH(QPoint, at);
    QFETCH(bool, stops);
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    QVERIFY(Find<QWidget>(fm, "mainPage")->rect().contains(at));
    // Makes sure the points still mean what the rows say: a control moved onto a free point would
    // fail here and not lead to a puzzling timer result.
    QCOMPARE(Find<QWidget>(fm, "mainPage")->childAt(at) == nullptr, stops);
    Find<QTimer>(fm, "tmMini")->start(15000);
    // QTest sends the press to the widget it is given and does not look for the child under the
    // point. The test therefore finds that child itself and converts the point to the child's
    // coordinates.
    QTest::mousePress(
        Find<QWidget>(fm, "mainPage")->childAt(at) ? Find<QWidget>(fm, "mainPage")->childAt(at)
                                                   : Find<QWidget>(fm, "mainPage"),
        Qt::LeftButton, {},
        Find<QWidget>(fm, "mainPage")->childAt(at)
            ? Find<QWidget>(fm, "mainPage")->childAt(at)->mapFrom(Find<QWidget>(fm, "mainPage"), at)
            : at);
    QCOMPARE(Find<QTimer>(fm, "tmMini")->isActive(), !stops);
}

// At the design size no control of the Check page covers another or leaves the page.
void TestMainWindow::checkPageFitsItsControls() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    Find<QTabWidget>(fm, "pc")->setCurrentWidget(Find<QWidget>(fm, "checkPage"));
    // Waits until the labels at the bottom have their final place, so that the comparison does not
    // see a half-finished layout.
    QTRY_COMPARE(Find<QLabel>(fm, "lbVersion")->pos(), QPoint(65, 224));
    // Overlap can say nothing about a control that is not there, so these are first shown to
    // exist.
    QVERIFY(Find<QCheckBox>(fm, "cbxConfirmChange") && Find<QCheckBox>(fm, "cbxWatchIpv6") &&
            Find<QCheckBox>(fm, "cbxAskRouter") && Find<UpDown>(fm, "udIpv6PrefixLength"));
    const QString overlap =
        Overlap(Find<QWidget>(fm, "checkPage"),
                Find<QWidget>(fm, "checkPage")->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    QVERIFY2(overlap.isEmpty(), qPrintable(overlap));
}

void TestMainWindow::prefixRow_data() {
    QTest::addColumn<bool>("watch");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("watched, prefix known") << true << "2001:db8:1:2::/64";
    QTest::newRow("watched, none found yet") << true << "";
    // The prefix stays in its box even while the row is hidden, so turning the watch on can show
    // it at once.
    QTest::newRow("not watched") << false << "2001:db8:1:2::/64";
}

// The row under the address shows the known prefix and since when while the IPv6 watch
// is on; the pictures below it move down and the window grows to hold them.
void TestMainWindow::prefixRow() {
    QFETCH(bool, watch);
    QFETCH(QString, prefix);
    const Moment since = MainFixture::At(2026, 2, 28, 6, 55);
    MainFixture fx(PrefixIni(watch, prefix, since));
    MainWindow* fm = fx.fm.get();
    const int shift = watch ? MainWindow::kPrefixRowHeight : 0;
    QCOMPARE(fm->size(), QSize(354, 295 + shift));
    QCOMPARE(fm->minimumSize(), QSize(354, 295 + shift));
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY((fm->geometry().center() - centre).manhattanLength() <= 2);
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    fm->RefreshTimeLabelsP(); // as each tick does

    for (QWidget* w : {static_cast<QWidget*>(Find<QLabel>(fm, "prefixCaption")),
                       static_cast<QWidget*>(Find<QLineEdit>(fm, "edIpv6Prefix")),
                       static_cast<QWidget*>(Find<QLabel>(fm, "lbIpv6PrefixDate"))})
        QCOMPARE(w->isVisible(), watch);
    QCOMPARE(Find<QLineEdit>(fm, "edIpv6Prefix")->text(), prefix);
    // Built with the program's own formatting functions and the fixture's clock, so the text can
    // be compared exactly. From 28 February 2026, 06:55, to the fixture's 1 March, 08:00, it is 25
    // hours and 5 minutes.
    const QString sinceText =
        prefix.isEmpty()
            ? QStringLiteral("-")
            : QStringLiteral("since ") + DateTimeToStr(DayCountOf(since)) + QStringLiteral(" (") +
                  DurationText(DayCountOf(fx.clock.Now()) - DayCountOf(since)) + QLatin1Char(')');
    QCOMPARE(Find<QLabel>(fm, "lbIpv6PrefixDate")->text(), sinceText);

    for (const auto& [name, y] : LowerBlock())
        QCOMPARE(Control(fm, name)->y(), y + shift);
    // Checks the three controls of the row against the whole page. With the watch off they are
    // hidden and are skipped, so the result is empty.
    const QString overlap =
        Overlap(Find<QWidget>(fm, "mainPage"),
                {Find<QLabel>(fm, "prefixCaption"), Find<QLineEdit>(fm, "edIpv6Prefix"),
                 Find<QLabel>(fm, "lbIpv6PrefixDate")});
    QVERIFY2(overlap.isEmpty(), qPrintable(overlap));
    for (const QWidget* w :
         {Find<ClickLabel>(fm, "imgFennimore"), Find<ClickLabel>(fm, "imgTallwick")})
        QVERIFY(Find<QWidget>(fm, "mainPage")->rect().contains(w->geometry()));
    // The since text fits its label.
    QVERIFY(Find<QLabel>(fm, "lbIpv6PrefixDate")->width() >=
            Find<QLabel>(fm, "lbIpv6PrefixDate")->sizeHint().width());
}

void TestMainWindow::prefixRowFollowsTheOption_data() {
    QTest::addColumn<int>("height"); // the window's height before the box is ticked
    QTest::newRow("design height") << 295;
    // A window that already has room for the row must neither grow nor lose the height the user
    // gave it.
    QTest::newRow("made taller by the user") << 400;
}

// Ticking the box shows the row at once, growing a window too small for it; unticking
// hides it and gives the height back.
void TestMainWindow::prefixRowFollowsTheOption() {
    QFETCH(int, height);
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    fm->resize(354, height);
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    QTRY_COMPARE(fm->height(), height);
    Find<QTabWidget>(fm, "pc")->setCurrentWidget(Find<QWidget>(fm, "checkPage"));

    Find<QCheckBox>(fm, "cbxWatchIpv6")->click();
    QVERIFY(fm->engine->Options().watchIpv6);
    QVERIFY(!Find<QLineEdit>(fm, "edIpv6Prefix")->isHidden());
    QVERIFY(!Find<QLabel>(fm, "prefixCaption")->isHidden());
    QVERIFY(!Find<QLabel>(fm, "lbIpv6PrefixDate")->isHidden());
    QCOMPARE(fm->minimumHeight(), 295 + MainWindow::kPrefixRowHeight);
    // The new minimum height is the lower limit: the window at 295 grows to it, while one that is
    // taller keeps its height.
    QTRY_COMPARE(fm->height(), qMax(height, 295 + MainWindow::kPrefixRowHeight));
    for (const auto& [name, y] : LowerBlock())
        QCOMPARE(Control(fm, name)->y(), y + MainWindow::kPrefixRowHeight);
    // The Check page's version labels keep to its bottom.
    QTRY_COMPARE(Find<QLabel>(fm, "lbVersion")->y(), 224 + fm->height() - 295);

    Find<QCheckBox>(fm, "cbxWatchIpv6")->click();
    QVERIFY(!fm->engine->Options().watchIpv6);
    QVERIFY(Find<QLineEdit>(fm, "edIpv6Prefix")->isHidden());
    QVERIFY(Find<QLabel>(fm, "prefixCaption")->isHidden());
    QVERIFY(Find<QLabel>(fm, "lbIpv6PrefixDate")->isHidden());
    QCOMPARE(fm->minimumHeight(), 295);
    // The height before the click comes back in both rows, so a window that had not grown must not
    // shrink either.
    QTRY_COMPARE(fm->height(), height);
    for (const auto& [name, y] : LowerBlock())
        QCOMPARE(Control(fm, name)->y(), y);
}

void TestMainWindow::prefixChangedReachesItsBox() {
    MainFixture fx(
        PrefixIni(true, QStringLiteral("2001:db8:1:2::/64"), MainFixture::At(2026, 2, 1)));
    MainWindow* fm = fx.fm.get();
    // Emitted by hand in place of a real check. Window and engine live in one thread, so the box
    // has the new text when emit returns.
    emit fm->engine->PrefixChanged(QStringLiteral("2001:db8:77::/48"));
    QCOMPARE(Find<QLineEdit>(fm, "edIpv6Prefix")->text(), QStringLiteral("2001:db8:77::/48"));
    // Setting a text moves the cursor to its end, and a prefix wider than the box would then show
    // its tail. Position 0 keeps the beginning in view.
    QCOMPARE(Find<QLineEdit>(fm, "edIpv6Prefix")->cursorPosition(), 0);
}

void TestMainWindow::prefixDoubleClickCopies_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("copied");
    QTest::newRow("a prefix") << "2001:db8:1:2::/64"
                              << "2001:db8:1:2::/64";
    // Nothing to copy: the clipboard keeps what it had.
    QTest::newRow("none found yet") << ""
                                    << "before";
}

void TestMainWindow::prefixDoubleClickCopies() {
    QFETCH(QString, prefix);
    QFETCH(QString, copied);
    MainFixture fx(PrefixIni(true, prefix, MainFixture::At(2026, 2, 1)));
    MainWindow* fm = fx.fm.get();
    // A known value put there first makes it possible to tell an untouched clipboard from one that
    // was overwritten with an empty string.
    fx.desktop.clipboard = QStringLiteral("before");
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    QTest::mouseDClick(Find<QLineEdit>(fm, "edIpv6Prefix"), Qt::LeftButton);
    QCOMPARE(fx.desktop.clipboard, copied);
    QCOMPARE(Find<QLineEdit>(fm, "edIpv6Prefix")->text(), prefix);
}

void TestMainWindow::tipHoldsThePrefix_data() {
    QTest::addColumn<bool>("watch");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tip");
    const QString both = QStringLiteral(
        "WAN IP is [203.0.113.7] for 1h 5m, IPv6 prefix [2001:db8:1:2::/64] for 1h 5m");
    QTest::newRow("address and prefix") << true << both << both;
    const QString failed = QStringLiteral(
        "No address since 07:12 from api.ipify.org: HTTP status 503, no IPv6 prefix since "
        "07:12 from api6.ipify.org: timed out");
    QTest::newRow("both failing") << true << failed << failed;
    // With the watch off the tip is cut. The whole text has 76 characters, and its first 60 end
    // inside the prefix, at "[2001:db8:1:2".
    QTest::newRow("IPv4 only: the first 60") << false << both << both.left(60);
}

// The status line's IPv6 part reaches the tray's tooltip whole while the IPv6 watch is on.
void TestMainWindow::tipHoldsThePrefix() {
    QFETCH(bool, watch);
    QFETCH(QString, status);
    QFETCH(QString, tip);
    // No prefix is needed in the settings, since the status text is handed to the window directly
    // below.
    MainFixture fx(PrefixIni(watch, QString(), kNever));
    MainWindow* fm = fx.fm.get();
    fm->show();
    QVERIFY(QTest::qWaitForWindowExposed(fm));
    emit fm->engine->StatusChanged(status);
    QCOMPARE(Find<QLineEdit>(fm, "edStat")->text(), status);
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->Tip(), tip);
    // Wider than the status line: its start shows.
    QVERIFY(Find<QLineEdit>(fm, "edStat")->fontMetrics().horizontalAdvance(status) >
            Find<QLineEdit>(fm, "edStat")->width());
    QCOMPARE(Find<QLineEdit>(fm, "edStat")->cursorPosition(), 0);
}

void TestMainWindow::formDestroy() {
    MainFixture fx;
    MainWindow* fm = fx.fm.get();
    // Turns the message for a new address off, as this test is about the settings file and the
    // tray icon.
    Find<QCheckBox>(fm, "cbxIpNewMessage")->setChecked(false);
    fm->engine->SimulateNewAddress(QStringLiteral("203.0.113.7"));
    // The event wrote the settings at once; what is left must come from FormDestroy.
    QVERIFY(QFile::remove(fx.IniPath()));
    // Called directly while the window still exists, so the tray's record of calls can be read
    // afterwards.
    fm->FormDestroy();
    QCOMPARE(Find<TrayIcon>(fm, "xTray")->Calls().last().change, TrayIcon::Change::Remove);
    QVERIFY(!Find<TrayIcon>(fm, "xTray")->Registered());
    QVERIFY(fx.ReadFile(fx.IniPath()).contains("IpAddress=203.0.113.7\r\n"));
}

// Supplies main() with an application object and runs the class. The include after it brings in
// the generated meta-object code, needed there because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
