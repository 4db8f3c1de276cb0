// The IP popup as the main window drives it: primed at start-up from the five newest
// history lines, shown by the two event reactions with the automatic fly-out set from
// "Confirm", and its fly-out ending the tray icon's blink.
#include "support/LoopbackHttpServer.h"
#include "support/MainFixture.h"

#include "gui/HistoryDelegate.h"
#include "popup/IpPopup.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

#include <algorithm>

using namespace wanolog;
using namespace wanolog::test;

namespace {

const QString kOldAddress = QStringLiteral("203.0.113.7");
const QString kNewAddress = QStringLiteral("203.0.113.9");

// 5 March 2026 09:00, 97 hours after the address was first seen (1 March 08:00).
Moment Now() {
    return MainFixture::At(2026, 3, 5, 9);
}

// The history file before start-up, oldest first: five lines of both kinds.
const QByteArray kPrimedFile = "20260220073000;1;198.51.100.0;Check by interval\r\n"
                               "20260221073001;1;198.51.100.1;Check by interval\r\n"
                               "20260222073002;2;49h3m;Check by interval\r\n"
                               "20260223073003;1;198.51.100.3;Check by interval\r\n"
                               "20260224073004;1;198.51.100.4;Check by interval\r\n";

// Those records as the popup shows them below the newest event: newest first, stamped.
QStringList PrimedNewestFirst() {
    return {QStringLiteral("2/24/2026 7:30:04 AM: New IP: 198.51.100.4"),
            QStringLiteral("2/23/2026 7:30:03 AM: New IP: 198.51.100.3"),
            QStringLiteral("2/22/2026 7:30:02 AM: IP fix for: 49h3m"),
            QStringLiteral("2/21/2026 7:30:01 AM: New IP: 198.51.100.1"),
            QStringLiteral("2/20/2026 7:30:00 AM: New IP: 198.51.100.0")};
}

// Address first seen 97 hours ago, limit 4 days; no check on start or by interval unless
// the echo endpoint is given.
QByteArray Ini(const QString& sEchoUrl = QString()) {
    QByteArray b = "[General]\r\nMinimize=0\r\nIpAddress=" + kOldAddress.toLatin1() + "\r\n" +
                   "ChangedLast=3/1/2026 8:00:00 AM\r\nRunLast=3/1/2026 8:00:00 AM\r\n";
    b += "IpEchoUrl=" +
         (sEchoUrl.isEmpty() ? QByteArray("http://127.0.0.1:1/ip") : sEchoUrl.toLatin1()) + "\r\n";
    b += sEchoUrl.isEmpty() ? "[Check]\r\nCheckStartup=0\r\nCheckInterval=0\r\nCheckDaily=0\r\n"
                            : "[Check]\r\nCheckStartup=1\r\nCheckInterval=0\r\nCheckDaily=0\r\n";
    b += "[Action]\r\nIpFixLimitDay=4\r\nIpFixLimitHour=0\r\nIpFixLimitMinute=0\r\n";
    return b;
}

// The deferred start-up with the history file in place.
void StartWithHistoryP(MainFixture& f) {
    f.WriteFile(f.HistoryPath(), kPrimedFile);
    f.fm->tmInitTimer();
}

QString ItemText(const IpPopup& fly, int i) {
    const auto* lb = qobject_cast<const QLabel*>(fly.ItemF(i)->xWc.data());
    return lb ? lb->text() : QStringLiteral("<no label>");
}

// The popup shows the event on top (no stamp) and the given older records below it,
// each with its stamp. older: newest first.
void CheckItemsP(const IpPopup& fly, const QString& newest, const QStringList& older) {
    QCOMPARE(fly.ItemCountF(), older.size() + 1);
    const int iTop = fly.ItemCountF() - 1;
    QCOMPARE(ItemText(fly, iTop), newest);
    for (int i = 0; i < older.size(); ++i)
        QCOMPARE(ItemText(fly, iTop - 1 - i), older.at(i));
    // Laid out newest first, top to bottom.
    for (int i = iTop; i > 0; --i)
        QVERIFY(fly.ItemF(i)->xWc->y() < fly.ItemF(i - 1)->xWc->y());
}

HistoryRecord TopRecord(const MainWindow& fm) {
    return HistoryRecord::FromLine(Find<QListWidget>(&fm, "lbxHistory")->item(0)->text());
}

void FlyInP(IpPopup& fly) {
    for (int i = 0; i < 200 && fly.FlyState() == fsFlyIn; ++i)
        fly.tmFlyInTimer();
}

void FlyOutToEndP(IpPopup& fly) {
    for (int i = 0; i < 200 && fly.FlyState() == fsFlyOut; ++i)
        fly.tmFlyOutTimer();
}

} // namespace

class TstPopupWiring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void primedPlusEventGivesSix_data();
    void primedPlusEventGivesSix();
    void eventOptions_data();
    void eventOptions();
    void flyOutEndsBlink_data();
    void flyOutEndsBlink();
    void constantThenNewKeepsSix();
    void reportedGeometryDoesNotShiftTheSlide();
    void renamedKindsShowInPopupAndList();
};

void TstPopupWiring::initTestCase() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TstPopupWiring::primedPlusEventGivesSix_data() {
    QTest::addColumn<QString>("event");
    QTest::newRow("test button") << "button";
    QTest::newRow("reply to the start-up check") << "startup";
}

void TstPopupWiring::primedPlusEventGivesSix() {
    QFETCH(QString, event);
    const bool fStartup = event == QLatin1String("startup");
    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    server.reply(QStringLiteral("/ip"), 200, kNewAddress.toLatin1());
    MainFixture f(Ini(fStartup ? server.url(QStringLiteral("/ip")) : QString()), Now());
    MainWindow& fm = *f.fm;
    IpPopup& fly = *fm.ipPopup();

    StartWithHistoryP(f);
    // Primed, still hidden.
    QCOMPARE(fly.ItemCountF(), 5);
    QVERIFY(fly.isHidden());
    QCOMPARE(fly.FlyState(), fsClose);
    QVERIFY(!fly.FlyOut());

    if (fStartup) {
        QVERIFY(fm.engine->CheckRunning());
        QTRY_COMPARE_WITH_TIMEOUT(fly.ItemCountF(), 6, 10000);
        QCOMPARE(server.requestCount(QStringLiteral("/ip")), 1);
        QCOMPARE(TopRecord(fm).detail, kNewAddress);
        QCOMPARE(TopRecord(fm).cause, QStringLiteral("Startup check"));
    } else {
        fm.btnTestLogClick();
        QCOMPARE(TopRecord(fm).cause, QStringLiteral("Test"));
    }

    const HistoryRecord xEvent = TopRecord(fm);
    QCOMPARE(xEvent.kind, HistoryKind::NewAddress);
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QVERIFY(fly.FlyOut());
    QVERIFY(fly.isVisible());
    // The test button's address is drawn at random.
    CheckItemsP(fly, QStringLiteral("New IP: ") + (fStartup ? kNewAddress : xEvent.detail),
                PrimedNewestFirst());
    // Flown in, the automatic fly-out waits its 4 seconds.
    FlyInP(fly);
    QCOMPARE(fly.FlyState(), fsOpen);
    QVERIFY(fly.tmWaitForFlyOut->isActive());
    QCOMPARE(fly.FlyOutDelaySec(), 4);
}

void TstPopupWiring::eventOptions_data() {
    QTest::addColumn<bool>("constant");
    QTest::addColumn<bool>("message");
    QTest::addColumn<bool>("confirm");

    for (const bool constant : {false, true})
        for (const bool message : {true, false})
            for (const bool confirm : {false, true}) {
                const QByteArray tag = QByteArray(constant ? "constant" : "new") +
                                       (message ? ": message" : ": no message") +
                                       (confirm ? ", confirm" : "");
                QTest::newRow(tag.constData()) << constant << message << confirm;
            }
}

// "Show message" and "Confirm" of the event decide whether the popup shows it and whether
// it slides out by itself; the other event's boxes, set the other way, count for nothing.
void TstPopupWiring::eventOptions() {
    QFETCH(bool, constant);
    QFETCH(bool, message);
    QFETCH(bool, confirm);
    MainFixture f(Ini(), Now());
    MainWindow& fm = *f.fm;
    IpPopup& fly = *fm.ipPopup();
    StartWithHistoryP(f);
    Find<QCheckBox>(&fm, "cbxIpNewMessage")->setChecked(constant ? !message : message);
    Find<QCheckBox>(&fm, "cbxIpNewConfirm")->setChecked(constant ? !confirm : confirm);
    Find<QCheckBox>(&fm, "cbxIpFixLimitMessage")->setChecked(constant ? message : !message);
    Find<QCheckBox>(&fm, "cbxIpFixLimitConfirm")->setChecked(constant ? confirm : !confirm);

    fm.engine->Probe().OnSourceReply((constant ? kOldAddress : kNewAddress).toLatin1());

    const HistoryRecord xEvent = TopRecord(fm);
    QCOMPARE(xEvent.kind, constant ? HistoryKind::ConstantAddress : HistoryKind::NewAddress);
    QVERIFY(Find<QTimer>(&fm, "tmBlink")->isActive());
    if (!message) {
        // The record is in the history, not in the popup.
        QVERIFY(fly.isHidden());
        QCOMPARE(fly.FlyState(), fsClose);
        QCOMPARE(fly.ItemCountF(), 5);
        QCOMPARE(ItemText(fly, 4), QStringLiteral("New IP: 198.51.100.4"));
        return;
    }
    QVERIFY(fly.isVisible());
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QCOMPARE(fly.FlyOut(), !confirm);
    CheckItemsP(
        fly, constant ? QStringLiteral("IP fix for: 97h0m") : QStringLiteral("New IP: 203.0.113.9"),
        PrimedNewestFirst());
    // Open, it waits 4 seconds to slide out; to be confirmed, nothing waits.
    FlyInP(fly);
    QCOMPARE(fly.FlyState(), fsOpen);
    QCOMPARE(fly.tmWaitForFlyOut->isActive(), !confirm);
    QVERIFY(fly.isVisible());
}

void TstPopupWiring::flyOutEndsBlink_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("after the wait") << false;
    QTest::newRow("\"X\" clicked") << true;
}

void TstPopupWiring::flyOutEndsBlink() {
    QFETCH(bool, confirm);
    MainFixture f(Ini(), Now());
    MainWindow& fm = *f.fm;
    IpPopup& fly = *fm.ipPopup();
    StartWithHistoryP(f);
    Find<QCheckBox>(&fm, "cbxIpNewConfirm")->setChecked(confirm);
    fm.btnTestLogClick();
    FlyInP(fly);
    QCOMPARE(fly.FlyState(), fsOpen);
    QCOMPARE(fly.tmWaitForFlyOut->isActive(), !confirm);

    // The blink's other half: the error picture is up.
    QVERIFY(Find<QTimer>(&fm, "tmBlink")->isActive());
    fm.tmBlinkTimer();
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->IconKey(), fm.TrayPicture(false).cacheKey());
    QVERIFY(Find<QTimer>(&fm, "tmBlink")->isActive());

    if (confirm)
        QTest::mouseClick(fly.btnClose, Qt::LeftButton);
    else
        fly.FlyOutNow(); // what the wait's tick runs

    QCOMPARE(fly.FlyState(), fsFlyOut);
    QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Native()->icon().cacheKey(),
             fm.TrayPicture(true).cacheKey());
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->IconKey(), fm.TrayPicture(true).cacheKey());
    // Slid out and hidden, it keeps its six items for the next event.
    FlyOutToEndP(fly);
    QCOMPARE(fly.FlyState(), fsClose);
    QVERIFY(fly.isHidden());
    QCOMPARE(fly.ItemCountF(), 6);
    QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
}

void TstPopupWiring::constantThenNewKeepsSix() {
    MainFixture f(Ini(), Now());
    MainWindow& fm = *f.fm;
    IpPopup& fly = *fm.ipPopup();
    StartWithHistoryP(f);

    fm.engine->Probe().OnSourceReply(kOldAddress.toLatin1());
    const HistoryRecord xConstant = TopRecord(fm);
    QCOMPARE(xConstant.kind, HistoryKind::ConstantAddress);
    QCOMPARE(ItemText(fly, 5), QStringLiteral("IP fix for: 97h0m"));
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QVERIFY(fly.FlyOut());
    CheckItemsP(fly, QStringLiteral("IP fix for: 97h0m"), PrimedNewestFirst());

    // Open when the next event comes: the oldest primed line goes, the constant line turns
    // grey with its stamp, and the wait starts again.
    FlyInP(fly);
    QCOMPARE(fly.FlyState(), fsOpen);
    f.clock.Advance(kOneHour);
    fm.engine->Probe().OnSourceReply(kNewAddress.toLatin1());
    const HistoryRecord xNew = TopRecord(fm);
    QCOMPARE(xNew.detail, kNewAddress);
    QCOMPARE(fly.FlyState(), fsOpen);
    QVERIFY(fly.tmWaitForFlyOut->isActive());
    QStringList older = PrimedNewestFirst();
    older.removeLast();
    older.prepend(QStringLiteral("3/1/2026 8:00:00 AM: IP fix for: 97h0m"));
    CheckItemsP(fly, QStringLiteral("New IP: 203.0.113.9"), older);
}

// The window system reports moves back later; a window manager's report can carry the
// position of one step with the size of the step before. The slide goes on from what the
// popup set, so it ends with its right edge on the screen's edge all the same.
void TstPopupWiring::reportedGeometryDoesNotShiftTheSlide() {
    MainFixture f(Ini(), Now());
    MainWindow& fm = *f.fm;
    IpPopup& fly = *fm.ipPopup();
    StartWithHistoryP(f);
    fm.btnTestLogClick();
    const QRect xScreen = QGuiApplication::primaryScreen()->geometry();
    const int iRightEnd = xScreen.x() + xScreen.width();
    for (int i = 0; i < 3; ++i)
        fly.tmFlyInTimer();
    const QRect xSet = fly.geometry();
    QCOMPARE(xSet.x() + xSet.width(), iRightEnd);

    fly.windowHandle()->setPosition(xSet.x() + 5, xSet.y());
    QTRY_COMPARE(fly.geometry().x(), xSet.x() + 5);
    QCOMPARE(fly.width(), xSet.width());

    FlyInP(fly);
    QCOMPARE(fly.FlyState(), fsOpen);
    QCOMPARE(fly.width(), 295);
    QCOMPARE(fly.geometry().x() + fly.width(), iRightEnd);
    fly.FlyOutNow();
    fly.tmFlyOutTimer();
    QCOMPARE(fly.geometry().x() + fly.width(), iRightEnd);
}

// The names the settings give the two kinds are the ones the popup and the history list
// show, for the new event and for the records read from the file.
void TstPopupWiring::renamedKindsShowInPopupAndList() {
    MainFixture f(Ini() + "IpNewMessageText=Neue Adresse\r\nIpFixLimitMessageText=Fest seit\r\n",
                  Now());
    MainWindow& fm = *f.fm;
    IpPopup& fly = *fm.ipPopup();
    StartWithHistoryP(f);
    fm.btnTestLogClick();

    QStringList older = PrimedNewestFirst();
    for (QString& line : older)
        line.replace(QStringLiteral("New IP: "), QStringLiteral("Neue Adresse: "))
            .replace(QStringLiteral("IP fix for: "), QStringLiteral("Fest seit: "));
    CheckItemsP(fly, QStringLiteral("Neue Adresse: ") + TopRecord(fm).detail, older);

    const auto* list = Find<QListWidget>(&fm, "lbxHistory");
    const auto* painter = qobject_cast<const HistoryDelegate*>(list->itemDelegate());
    QVERIFY(painter && painter->KindNames);
    const HistoryKindNames names = painter->KindNames();
    QCOMPARE(names[HistoryKind::NewAddress], QStringLiteral("Neue Adresse"));
    QCOMPARE(names[HistoryKind::ConstantAddress], QStringLiteral("Fest seit"));
}

QTEST_MAIN(TstPopupWiring)
#include "tst_popupwiring.moc"
