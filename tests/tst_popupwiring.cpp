// The IP popup as the main window drives it: primed at start-up from the five newest
// history lines, shown by the two event reactions with the automatic fly-out set from
// "Confirm", and its fly-out ending the tray icon's blink.
#include "support/LoopbackHttpServer.h"
#include "support/MainFixture.h"

#include "popup/FlyIp.h"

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
TDateTime Now() {
    return MainFixture::At(2026, 3, 5, 9);
}
TDateTime FirstSeen() {
    return MainFixture::At(2026, 3, 1, 8);
}

// The history file before start-up, oldest first: five lines of both kinds.
QList<THistoryData> PrimedRecords() {
    QList<THistoryData> a;
    for (int i = 0; i < 5; ++i) {
        const bool fSame = i == 2;
        a << THistoryData::Create(
            fSame ? hltSame : hltNew, MainFixture::At(2026, 2, 20 + i, 7, 30, i),
            fSame ? QStringLiteral("49h3m") : QStringLiteral("198.51.100.%1").arg(i),
            QStringLiteral("Check by interval"));
    }
    return a;
}

QByteArray DateLine(const char* key, TDateTime x) {
    return QByteArray(key) + '=' + DateTimeToStrF(x).toLocal8Bit() + "\r\n";
}

// Address first seen 97 hours ago, limit 4 days; no check on start or by interval unless
// the echo endpoint is given.
QByteArray Ini(const QString& sEchoUrl = QString()) {
    QByteArray b = "[General]\r\nMinimize=0\r\nIpAddress=" + kOldAddress.toLatin1() + "\r\n" +
                   DateLine("ChangedLast", FirstSeen()) + DateLine("RunLast", FirstSeen());
    b += "IpEchoUrl=" +
         (sEchoUrl.isEmpty() ? QByteArray("http://127.0.0.1:1/ip") : sEchoUrl.toLatin1()) + "\r\n";
    b += sEchoUrl.isEmpty() ? "[Check]\r\nCheckStartup=0\r\nCheckInterval=0\r\nCheckDaily=0\r\n"
                            : "[Check]\r\nCheckStartup=1\r\nCheckInterval=0\r\nCheckDaily=0\r\n";
    b += "[Action]\r\nIpFixLimitDay=4\r\nIpFixLimitHour=0\r\nIpFixLimitMinute=0\r\n";
    return b;
}

// The deferred start-up with the history file in place.
void StartWithHistoryP(MainFixture& f) {
    QByteArray file;
    for (const THistoryData& xHd : PrimedRecords())
        file += (xHd.sLineF() + QStringLiteral("\r\n")).toLocal8Bit();
    f.WriteFile(f.HistoryPath(), file);
    f.fm->tmInitTimer();
}

QString ItemText(const TfmFlyIp& fly, int i) {
    const auto* lb = qobject_cast<const QLabel*>(fly.ItemF(i)->xWc.data());
    return lb ? lb->text() : QStringLiteral("<no label>");
}

QString Stamped(const THistoryData& xHd) {
    return DateTimeToStrF(xHd.xDt) + QStringLiteral(": ") + xHd.sDetailF();
}

// The popup shows the event on top (no stamp) and the given older records below it,
// each with its stamp. older: newest first.
void CheckItemsP(const TfmFlyIp& fly, const THistoryData& xNewest,
                 const QList<THistoryData>& older) {
    QCOMPARE(fly.ItemCountF(), older.size() + 1);
    const int iTop = fly.ItemCountF() - 1;
    QCOMPARE(ItemText(fly, iTop), xNewest.sDetailF());
    QVERIFY(!ItemText(fly, iTop).startsWith(DateTimeToStrF(xNewest.xDt)));
    for (int i = 0; i < older.size(); ++i)
        QCOMPARE(ItemText(fly, iTop - 1 - i), Stamped(older.at(i)));
    // Laid out newest first, top to bottom.
    for (int i = iTop; i > 0; --i)
        QVERIFY(fly.ItemF(i)->xWc->y() < fly.ItemF(i - 1)->xWc->y());
}

QList<THistoryData> PrimedNewestFirst() {
    QList<THistoryData> a = PrimedRecords();
    std::reverse(a.begin(), a.end());
    return a;
}

THistoryData TopRecord(const TfmMain& fm) {
    return THistoryData::CreateLine(fm.lbxLog->item(0)->text());
}

void FlyInP(TfmFlyIp& fly) {
    for (int i = 0; i < 200 && fly.FlyState() == fsFlyIn; ++i)
        fly.tmFlyInTimer();
}

void FlyOutToEndP(TfmFlyIp& fly) {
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
    TfmMain& fm = *f.fm;
    TfmFlyIp& fly = *fm.fmFlyIp();

    StartWithHistoryP(f);
    // Primed, still hidden.
    QCOMPARE(fly.ItemCountF(), 5);
    QVERIFY(fly.isHidden());
    QCOMPARE(fly.FlyState(), fsClose);
    QVERIFY(!fly.FlyOut());

    if (fStartup) {
        QVERIFY(fm.fInProgress);
        QTRY_COMPARE_WITH_TIMEOUT(fly.ItemCountF(), 6, 10000);
        QCOMPARE(server.requestCount(QStringLiteral("/ip")), 1);
        QCOMPARE(TopRecord(fm).sDetail, kNewAddress);
        QCOMPARE(TopRecord(fm).sProgress, QStringLiteral("Startup check"));
    } else {
        fm.btnTestLogClick();
        QCOMPARE(TopRecord(fm).sProgress, QStringLiteral("Test"));
    }

    const THistoryData xEvent = TopRecord(fm);
    QCOMPARE(xEvent.eHistoryLogType, hltNew);
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QVERIFY(fly.FlyOut());
    QVERIFY(fly.isVisible());
    CheckItemsP(fly, xEvent, PrimedNewestFirst());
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

    QTest::newRow("new, confirm") << false << true << true;
    QTest::newRow("new, no message") << false << false << false;
    QTest::newRow("constant, confirm") << true << true << true;
    QTest::newRow("constant, no message") << true << false << false;
}

void TstPopupWiring::eventOptions() {
    QFETCH(bool, constant);
    QFETCH(bool, message);
    QFETCH(bool, confirm);
    MainFixture f(Ini(), Now());
    TfmMain& fm = *f.fm;
    TfmFlyIp& fly = *fm.fmFlyIp();
    StartWithHistoryP(f);
    QCheckBox* cbxMessage = constant ? fm.cbxIpFixLimitMessage : fm.cbxIpNewMessage;
    QCheckBox* cbxConfirm = constant ? fm.cbxIpFixLimitConfirm : fm.cbxIpNewConfirm;
    cbxMessage->setChecked(message);
    cbxConfirm->setChecked(confirm);

    fm.HttpCliDocData((constant ? kOldAddress : kNewAddress).toLatin1());

    const THistoryData xEvent = TopRecord(fm);
    QCOMPARE(xEvent.eHistoryLogType, constant ? hltSame : hltNew);
    QVERIFY(fm.tmBlink->isActive());
    if (!message) {
        // The record is in the history, not in the popup.
        QVERIFY(fly.isHidden());
        QCOMPARE(fly.FlyState(), fsClose);
        QCOMPARE(fly.ItemCountF(), 5);
        QCOMPARE(ItemText(fly, 4), PrimedRecords().last().sDetailF());
        return;
    }
    QVERIFY(fly.isVisible());
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QCOMPARE(fly.FlyOut(), !confirm);
    CheckItemsP(fly, xEvent, PrimedNewestFirst());
    // To be confirmed: it stays open, nothing waits to fly it out.
    FlyInP(fly);
    QCOMPARE(fly.FlyState(), fsOpen);
    QVERIFY(!fly.tmWaitForFlyOut->isActive());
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
    TfmMain& fm = *f.fm;
    TfmFlyIp& fly = *fm.fmFlyIp();
    StartWithHistoryP(f);
    fm.cbxIpNewConfirm->setChecked(confirm);
    fm.btnTestLogClick();
    FlyInP(fly);
    QCOMPARE(fly.FlyState(), fsOpen);
    QCOMPARE(fly.tmWaitForFlyOut->isActive(), !confirm);

    // The blink's other half: the error picture is up.
    QVERIFY(fm.tmBlink->isActive());
    fm.tmBlinkTimer();
    QCOMPARE(fm.T_NID.iIconKey, fm.xIconError.cacheKey());
    QVERIFY(fm.tmBlink->isActive());

    if (confirm)
        QTest::mouseClick(fly.btnClose, Qt::LeftButton);
    else
        fly.FlyOutNow(); // what the wait's tick runs

    QCOMPARE(fly.FlyState(), fsFlyOut);
    QVERIFY(!fm.tmBlink->isActive());
    QCOMPARE(fm.T_NID.iIconKey, fm.xIconOk.cacheKey());
    QCOMPARE(fm.xTray->IconKey(), fm.xIconOk.cacheKey());
    // Slid out and hidden, it keeps its six items for the next event.
    FlyOutToEndP(fly);
    QCOMPARE(fly.FlyState(), fsClose);
    QVERIFY(fly.isHidden());
    QCOMPARE(fly.ItemCountF(), 6);
    QVERIFY(!fm.tmBlink->isActive());
}

void TstPopupWiring::constantThenNewKeepsSix() {
    MainFixture f(Ini(), Now());
    TfmMain& fm = *f.fm;
    TfmFlyIp& fly = *fm.fmFlyIp();
    StartWithHistoryP(f);

    fm.sProgress = QStringLiteral("Check by interval");
    fm.HttpCliDocData(kOldAddress.toLatin1());
    const THistoryData xConstant = TopRecord(fm);
    QCOMPARE(xConstant.eHistoryLogType, hltSame);
    QCOMPARE(ItemText(fly, 5), QStringLiteral("IP fix for: 97h0m"));
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QVERIFY(fly.FlyOut());
    CheckItemsP(fly, xConstant, PrimedNewestFirst());

    // Open when the next event comes: the oldest primed line goes, the constant line turns
    // grey with its stamp, and the wait starts again.
    FlyInP(fly);
    QCOMPARE(fly.FlyState(), fsOpen);
    f.clock.Advance(kOneHour);
    fm.HttpCliDocData(kNewAddress.toLatin1());
    const THistoryData xNew = TopRecord(fm);
    QCOMPARE(xNew.sDetail, kNewAddress);
    QCOMPARE(fly.FlyState(), fsOpen);
    QVERIFY(fly.tmWaitForFlyOut->isActive());
    QList<THistoryData> older = PrimedNewestFirst();
    older.removeLast();
    older.prepend(xConstant);
    CheckItemsP(fly, xNew, older);
    QCOMPARE(ItemText(fly, 4), DateTimeToStrF(FirstSeen()) + QStringLiteral(": IP fix for: 97h0m"));
}

// The window system reports moves back later; a window manager's report can carry the
// position of one step with the size of the step before. The slide goes on from what the
// popup set, so it ends with its right edge on the screen's edge all the same.
void TstPopupWiring::reportedGeometryDoesNotShiftTheSlide() {
    MainFixture f(Ini(), Now());
    TfmMain& fm = *f.fm;
    TfmFlyIp& fly = *fm.fmFlyIp();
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

QTEST_MAIN(TstPopupWiring)
#include "tst_popupwiring.moc"
