// The sliding popup: its state table, driven through the tick handlers, and the geometry
// of the slide against the primary screen.
#include "popup/SlidingPopup.h"
#include "util/Errors.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <climits>

using namespace wanolog;

namespace {

// Drives a popup by hand through its states closed, flying in, open and flying out, and compares
// state, timers, visibility and geometry after a step. Most tests call the tick handlers directly,
// so the outcome depends on tick counts and not on elapsed time. For the state table, Prepare
// brings a fresh popup to a start state, Fire applies one of the triggers below, and stateTable
// compares the result with its row. Two tests let the event loop run: one measures how the wait
// restarts, the other lets the real timers do a whole slide.
enum class Trigger {
    Show,
    FlyOutNow,
    FlyInTick,
    FlyOutTick,
    FlyOutOn,
    FlyOutOff,
    WriteClose,
    WriteOpen
};

// One past the primary screen's right edge: where the sliding window keeps its right edge.
int ScreenRightEnd() {
    // QRect::right() would give one less than this sum: for a screen 800 wide at x 0, right() is
    // 799 and the edge wanted here is 800.
    const QRect r = QGuiApplication::primaryScreen()->geometry();
    return r.x() + r.width();
}

// The limit of 1000 ticks, 5 pixels each, ends the loop for a popup that never opens. The caller's
// next state check then fails, where an unbounded loop would hang the run.
void TickUntilOpen(SlidingPopup& fly) {
    for (int i = 0; i < 1000 && fly.FlyState() == fsFlyIn; ++i)
        fly.tmFlyInTimer();
}

// Brings a fresh popup into a start state: fsFlyIn and fsFlyOut after iSteps ticks.
void Prepare(SlidingPopup& fly, TFlyState eStart, int iSteps, bool fFlyOut) {
    // The flag is set while the popup is still closed, where it starts no wait. Set after ShowP,
    // it would start the wait timer during the fly-in, and the rows that expect no wait there
    // would begin from a different state.
    fly.SetFlyOut(fFlyOut);
    if (eStart == fsClose)
        return;
    fly.ShowP();
    if (eStart == fsFlyIn) {
        for (int i = 0; i < iSteps; ++i)
            fly.tmFlyInTimer();
        return;
    }
    // The slide out starts from a fully open popup, so iSteps counts ticks down from the full
    // width: 10 steps of a 200-pixel popup leave 150. For fsOpen nothing more is done and iSteps
    // is ignored.
    TickUntilOpen(fly);
    if (eStart == fsFlyOut) {
        fly.FlyOutNow();
        for (int i = 0; i < iSteps; ++i)
            fly.tmFlyOutTimer();
    }
}

// The tick triggers call the handlers themselves, so one trigger is exactly one step whether or
// not the timer behind it is running.
void Fire(SlidingPopup& fly, Trigger eTrigger) {
    switch (eTrigger) {
    case Trigger::Show:
        fly.ShowP();
        break;
    case Trigger::FlyOutNow:
        fly.FlyOutNow();
        break;
    case Trigger::FlyInTick:
        fly.tmFlyInTimer();
        break;
    case Trigger::FlyOutTick:
        fly.tmFlyOutTimer();
        break;
    case Trigger::FlyOutOn:
        fly.SetFlyOut(true);
        break;
    case Trigger::FlyOutOff:
        fly.SetFlyOut(false);
        break;
    case Trigger::WriteClose:
        fly.SetFlyState(fsClose);
        break;
    case Trigger::WriteOpen:
        fly.SetFlyState(fsOpen);
        break;
    }
}

} // namespace

// QTest keeps column values by meta type, so both enums are declared for use in addColumn and
// QFETCH. The macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Trigger)
Q_DECLARE_METATYPE(wanolog::TFlyState)

class TstSlidingPopup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void createdPlacedAndStopped();
    // QTest pairs slots by name: the one ending in _data fills the rows, then the slot without the
    // suffix runs once per row. Renaming one of a pair without the other separates the test from
    // its rows.
    void stateTable_data();
    void stateTable();
    void fullWidthNotMultipleOfFive();
    void fullWidthFiveOpensAtTen();
    void waitStartsAfresh_data();
    void waitStartsAfresh();
    void flyOutEndsHiddenAndShowsAgain();
    void timersDriveTheSlide();
    void flyOutDelaySec();
    void flyOutDelaySecRejects_data();
    void flyOutDelaySecRejects();
};

void TstSlidingPopup::initTestCase() {
    // The tests put the right edge at the screen's edge and the bottom on the work area's
    // bottom; offscreen they coincide, so a single edge checks both.
    const QScreen* s = QGuiApplication::primaryScreen();
    // A failure here ends the function before the pointer is used, and QTest then runs none of the
    // test functions.
    QVERIFY(s);
    QCOMPARE(s->availableGeometry(), s->geometry());
}

void TstSlidingPopup::createdPlacedAndStopped() {
    SlidingPopup fly(QSize(200, 163));
    const QRect xWork = QGuiApplication::primaryScreen()->availableGeometry();
    // Bottom right corner of the work area: with an area of 800 by 600 at the origin, the popup
    // sits at x 600, y 437.
    QCOMPARE(fly.geometry(),
             QRect(xWork.x() + xWork.width() - 200, xWork.y() + xWork.height() - 163, 200, 163));
    QCOMPARE(fly.iWidthFull, 200);
    QCOMPARE(fly.FlyState(), fsClose);
    QVERIFY(!fly.FlyOut());
    QVERIFY(fly.isHidden());
    QCOMPARE(fly.tmFlyIn->interval(), 15);
    QCOMPARE(fly.tmFlyOut->interval(), 12);
    QCOMPARE(fly.tmWaitForFlyOut->interval(), 4000);
    QVERIFY(!fly.tmFlyIn->isActive() && !fly.tmFlyOut->isActive() &&
            !fly.tmWaitForFlyOut->isActive());
    // A top-most tool window of its own that does not take the focus.
    QVERIFY(!fly.parentWidget());
    const Qt::WindowFlags f = fly.windowFlags();
    // The window type is a value of several bits, not a single flag. Qt::SplashScreen contains all
    // the bits of Qt::Tool, so testFlag would accept it too; masking and comparing does not.
    QCOMPARE(f & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(f.testFlag(Qt::FramelessWindowHint));
    QVERIFY(f.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(f.testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(fly.testAttribute(Qt::WA_ShowWithoutActivating));
}

// Columns run from start state and ticks to trigger, then the expected state, the three timers
// (in, out, wait), visibility and width. Rows that speak of FlyOutP fire FlyOutNow().
void TstSlidingPopup::stateTable_data() {
    QTest::addColumn<TFlyState>("eStart");
    QTest::addColumn<int>("iSteps");
    QTest::addColumn<bool>("fFlyOut");
    QTest::addColumn<Trigger>("eTrigger");
    QTest::addColumn<TFlyState>("eExpected");
    QTest::addColumn<bool>("fIn");
    QTest::addColumn<bool>("fOut");
    QTest::addColumn<bool>("fWait");
    QTest::addColumn<bool>("fVisible");
    QTest::addColumn<int>("iWidth");

    // The popup is 200 wide: 39 fly-in ticks from the 5-pixel sliver open it.
    using T = Trigger;
    QTest::newRow("close: ShowP flies in from the sliver")
        << fsClose << 0 << false << T::Show << fsFlyIn << true << false << false << true << 5;
    QTest::newRow("close: FlyOutP narrows the hidden window")
        << fsClose << 0 << false << T::FlyOutNow << fsFlyOut << false << true << false << false
        << 200;
    // Compare with the same trigger during the fly-in, when open and during the fly-out: there it
    // starts the wait, here it must not.
    QTest::newRow("close: FlyOut on only stores the flag")
        << fsClose << 0 << false << T::FlyOutOn << fsClose << false << false << false << false
        << 200;
    QTest::newRow("fly-in: a tick below the full width")
        << fsFlyIn << 1 << false << T::FlyInTick << fsFlyIn << true << false << false << true << 15;
    // 38 ticks give 5 + 38 * 5 = 195 pixels, so the fired tick is the one that reaches 200.
    QTest::newRow("fly-in: the tick reaching the full width, FlyOut on")
        << fsFlyIn << 38 << true << T::FlyInTick << fsOpen << false << false << true << true << 200;
    QTest::newRow("fly-in: the tick reaching the full width, FlyOut off")
        << fsFlyIn << 38 << false << T::FlyInTick << fsOpen << false << false << false << true
        << 200;
    QTest::newRow("fly-in: ShowP goes on undisturbed")
        << fsFlyIn << 3 << false << T::Show << fsFlyIn << true << false << false << true << 20;
    QTest::newRow("fly-in: FlyOutP slides back from where it is")
        << fsFlyIn << 3 << false << T::FlyOutNow << fsFlyOut << false << true << false << true
        << 20;
    QTest::newRow("fly-in: FlyOut on starts the wait at once")
        << fsFlyIn << 3 << false << T::FlyOutOn << fsFlyIn << true << false << true << true << 20;
    // The state is written without touching the geometry: the popup counts as open at 20 pixels,
    // and the wait starts because FlyOut is on.
    QTest::newRow("fly-in: writing fsOpen stops the slide")
        << fsFlyIn << 3 << true << T::WriteOpen << fsOpen << false << false << true << true << 20;
    QTest::newRow("open: ShowP, FlyOut on")
        << fsOpen << 0 << true << T::Show << fsOpen << false << false << true << true << 200;
    QTest::newRow("open: ShowP, FlyOut off")
        << fsOpen << 0 << false << T::Show << fsOpen << false << false << false << true << 200;
    QTest::newRow("open: the wait's tick or a click")
        << fsOpen << 0 << true << T::FlyOutNow << fsFlyOut << false << true << false << true << 200;
    QTest::newRow("open: FlyOut on")
        << fsOpen << 0 << false << T::FlyOutOn << fsOpen << false << false << true << true << 200;
    QTest::newRow("open: FlyOut off")
        << fsOpen << 0 << true << T::FlyOutOff << fsOpen << false << false << false << true << 200;
    QTest::newRow("open: writing fsClose hides") << fsOpen << 0 << true << T::WriteClose << fsClose
                                                 << false << false << false << false << 200;
    QTest::newRow("fly-out: a tick above 5") << fsFlyOut << 0 << false << T::FlyOutTick << fsFlyOut
                                             << false << true << false << true << 195;
    // 38 ticks leave 200 - 190 = 10 pixels. The fired tick reaches 5, which closes the popup and
    // leaves the hidden window at that width.
    QTest::newRow("fly-out: the tick reaching 5 closes")
        << fsFlyOut << 38 << false << T::FlyOutTick << fsClose << false << false << false << false
        << 5;
    // The slide does not turn round at its current 150 pixels; it starts over from 5.
    QTest::newRow("fly-out: ShowP snaps back to the sliver")
        << fsFlyOut << 10 << false << T::Show << fsFlyIn << true << false << false << true << 5;
    QTest::newRow("fly-out: FlyOutP goes on") << fsFlyOut << 10 << false << T::FlyOutNow << fsFlyOut
                                              << false << true << false << true << 150;
    QTest::newRow("fly-out: FlyOut on starts the wait there too")
        << fsFlyOut << 10 << false << T::FlyOutOn << fsFlyOut << false << true << true << true
        << 150;
}

void TstSlidingPopup::stateTable() {
    QFETCH(TFlyState, eStart);
    QFETCH(int, iSteps);
    QFETCH(bool, fFlyOut);
    QFETCH(Trigger, eTrigger);
    QFETCH(TFlyState, eExpected);
    QFETCH(bool, fIn);
    QFETCH(bool, fOut);
    QFETCH(bool, fWait);
    QFETCH(bool, fVisible);
    QFETCH(int, iWidth);

    SlidingPopup fly(QSize(200, 163));
    Prepare(fly, eStart, iSteps, fFlyOut);
    // Checks the preparation first, so that a start state not reached is not mistaken for a wrong
    // reaction to the trigger.
    QCOMPARE(fly.FlyState(), eStart);
    // Read before the trigger, to be compared with the top edge afterwards.
    const int iTop = fly.geometry().y();

    Fire(fly, eTrigger);

    QCOMPARE(fly.FlyState(), eExpected);
    QCOMPARE(fly.tmFlyIn->isActive(), fIn);
    QCOMPARE(fly.tmFlyOut->isActive(), fOut);
    QCOMPARE(fly.tmWaitForFlyOut->isActive(), fWait);
    QCOMPARE(fly.isVisible(), fVisible);
    QCOMPARE(fly.geometry().width(), iWidth);
    // The right edge never leaves the screen's edge; the slide does not move vertically.
    QCOMPARE(fly.geometry().x() + fly.geometry().width(), ScreenRightEnd());
    QCOMPARE(fly.geometry().y(), iTop);
}

// The width grows in whole steps of 5 and is not cut to the full width. 57 ticks give 290, still
// below 293; the next gives 295 and opens the popup.
void TstSlidingPopup::fullWidthNotMultipleOfFive() {
    SlidingPopup fly(QSize(293, 169));
    fly.ShowP();
    for (int i = 0; i < 57; ++i)
        fly.tmFlyInTimer();
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QCOMPARE(fly.width(), 290);
    fly.tmFlyInTimer(); // the 58th
    QCOMPARE(fly.FlyState(), fsOpen);
    QCOMPARE(fly.width(), 295);
    // 2 pixels further left than a 293-pixel window against the same edge.
    QCOMPARE(fly.geometry().x(), ScreenRightEnd() - 293 - 2);

    fly.FlyOutNow();
    // The way out starts from the 295 reached, not from 293: 57 ticks leave 10 pixels, and the
    // 58th reaches 5 and closes.
    for (int i = 0; i < 57; ++i)
        fly.tmFlyOutTimer();
    QCOMPARE(fly.FlyState(), fsFlyOut);
    fly.tmFlyOutTimer();
    QCOMPARE(fly.FlyState(), fsClose);
}

// The sliver is already as wide as the popup, yet ShowP does not open it at once. The full width
// is tested after a step has been added, so the first tick opens it at 10.
void TstSlidingPopup::fullWidthFiveOpensAtTen() {
    SlidingPopup fly(QSize(5, 40));
    QCOMPARE(fly.iWidthFull, 5);
    fly.ShowP();
    QCOMPARE(fly.FlyState(), fsFlyIn);
    fly.tmFlyInTimer();
    QCOMPARE(fly.FlyState(), fsOpen);
    QCOMPARE(fly.geometry(), QRect(ScreenRightEnd() - 10, fly.geometry().y(), 10, 40));
}

void TstSlidingPopup::waitStartsAfresh_data() {
    QTest::addColumn<bool>("fDuringFlyIn");
    QTest::newRow("ShowP while open") << false;
    QTest::newRow("reaching fsOpen after FlyOut was set during the fly-in") << true;
}

void TstSlidingPopup::waitStartsAfresh() {
    QFETCH(bool, fDuringFlyIn);
    SlidingPopup fly(QSize(200, 163));
    fly.SetFlyOutDelaySec(1);
    fly.ShowP();
    fly.SetFlyOut(true);
    // With the wait already started by SetFlyOut during the fly-in, one row opens the popup before
    // measuring and the other leaves it sliding.
    if (!fDuringFlyIn)
        TickUntilOpen(fly);
    QVERIFY(fly.tmWaitForFlyOut->isActive());
    // The real timers run during this pause. It is shorter than the 1-second wait, and shorter
    // than the 39 ticks of 15 ms, 585 ms in all, that the fly-in needs, so the sliding popup does
    // not open by itself first.
    QTest::qWait(300);
    const int iBefore = fly.tmWaitForFlyOut->remainingTime();
    // About 700 ms should be left; the bound allows 100 ms of timer slack. A wait that merely went
    // on could not satisfy the 900 ms asked for after the restart.
    QVERIFY2(iBefore <= 800, qPrintable(QString::number(iBefore)));
    const QRect xBefore = fly.geometry();

    if (fDuringFlyIn)
        TickUntilOpen(fly);
    else
        fly.ShowP();

    QCOMPARE(fly.FlyState(), fsOpen);
    QVERIFY(fly.tmWaitForFlyOut->isActive());
    const int iAfter = fly.tmWaitForFlyOut->remainingTime();
    QVERIFY2(iAfter >= 900, qPrintable(QString::number(iAfter)));
    if (!fDuringFlyIn)
        QCOMPARE(fly.geometry(), xBefore); // the open popup does not move
}

void TstSlidingPopup::flyOutEndsHiddenAndShowsAgain() {
    SlidingPopup fly(QSize(100, 80));
    fly.ShowP();
    TickUntilOpen(fly);
    fly.FlyOutNow();
    for (int i = 0; i < 1000 && fly.FlyState() == fsFlyOut; ++i)
        fly.tmFlyOutTimer();
    QCOMPARE(fly.FlyState(), fsClose);
    QVERIFY(fly.isHidden());
    QVERIFY(!fly.tmFlyIn->isActive() && !fly.tmFlyOut->isActive() &&
            !fly.tmWaitForFlyOut->isActive());

    // Showing again after a full round must begin at the sliver, with no width or timer left over
    // from the first slide.
    fly.ShowP();
    QVERIFY(fly.isVisible());
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QCOMPARE(fly.geometry().x(), ScreenRightEnd() - 5);
    QCOMPARE(fly.width(), 5);
}

void TstSlidingPopup::timersDriveTheSlide() {
    // The real timers, once: in, the automatic fly-out, out.
    SlidingPopup fly(QSize(30, 40));
    // A delay of zero is accepted. As the flag is set before ShowP, the wait starts on opening and
    // not during the fly-in.
    fly.SetFlyOutDelaySec(0);
    fly.SetFlyOut(true);
    fly.ShowP();
    // With no delay, fsOpen may pass between two looks at the state, so fsFlyOut counts as proof
    // of having opened.
    QTRY_COMPARE_WITH_TIMEOUT(fly.FlyState() == fsOpen || fly.FlyState() == fsFlyOut, true, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(fly.FlyState(), fsClose, 5000);
    QVERIFY(fly.isHidden());
}

void TstSlidingPopup::flyOutDelaySec() {
    SlidingPopup fly;
    QCOMPARE(fly.FlyOutDelaySec(), 4);
    // Whole seconds are reported, rounded down: 4500 ms reads as 4.
    fly.tmWaitForFlyOut->setInterval(4500);
    QCOMPARE(fly.FlyOutDelaySec(), 4);
    fly.SetFlyOutDelaySec(7);
    QCOMPARE(fly.tmWaitForFlyOut->interval(), 7000);
    QCOMPARE(fly.FlyOutDelaySec(), 7);
}

void TstSlidingPopup::flyOutDelaySecRejects_data() {
    QTest::addColumn<int>("iValue");
    QTest::newRow("negative") << -1;
    // INT_MAX / 1000 is 2147483, whose milliseconds still fit an int. One more gives 2147484000,
    // above the limit of 2147483647.
    QTest::newRow("milliseconds overflow") << INT_MAX / 1000 + 1;
}

void TstSlidingPopup::flyOutDelaySecRejects() {
    QFETCH(int, iValue);
    SlidingPopup fly;
    QVERIFY_THROWS_EXCEPTION(EOverflowError, fly.SetFlyOutDelaySec(iValue));
    // A rejected value must leave the interval as it was, here the 4 seconds of a new popup.
    QCOMPARE(fly.tmWaitForFlyOut->interval(), 4000);
}

QTEST_MAIN(TstSlidingPopup)
#include "tst_slidingpopup.moc"
