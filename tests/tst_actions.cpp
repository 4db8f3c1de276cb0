// The two event reactions and the hidden test button: the record, the log file, the
// settings, the blink, the popup and the command line, in that order.
#include "support/MainFixture.h"

#include "popup/FlyIp.h"
#include "util/Errors.h"
#include "util/VelMain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

using namespace wanolog;
using namespace wanolog::test;

namespace {

// Records through the fixture's shell, after a look at the world at the moment of the call.
class HookShell final : public IShellServices {
public:
    HookShell(RecordingShell& inner, std::function<void()> onOpen)
        : xInner(inner), fnOnOpen(std::move(onOpen)) {}
    ShellOpenResult ShellOpenP(const QString& target, ShowMode mode) override {
        fnOnOpen();
        return xInner.ShellOpenP(target, mode);
    }
    QString DocumentsFolderF() override { return xInner.DocumentsFolderF(); }
    bool FileVersionF(const QString& name, FileVersion& out) override {
        return xInner.FileVersionF(name, out);
    }
    void ClipboardTextP(const QString& text) override { xInner.ClipboardTextP(text); }

private:
    RecordingShell& xInner;
    std::function<void()> fnOnOpen;
};

// Calls back when the watched window is shown.
class ShowSpy : public QObject {
public:
    explicit ShowSpy(std::function<void()> onShow) : fnOnShow(std::move(onShow)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            fnOnShow();
        return false;
    }

private:
    std::function<void()> fnOnShow;
};

// The fixture's window again, with another shell.
void UseShellP(MainFixture& f, IShellServices* shell) {
    f.fm.reset();
    TMainEnv env;
    env.sDocumentsFolder = f.dir.path();
    env.sExeFileName = QStringLiteral("wanolog");
    env.xClock = &f.clock;
    env.xShell = shell;
    f.fm = std::make_unique<TfmMain>(env);
    f.fm->tmClock->stop();
    f.fm->tmInit->stop();
}

QByteArray IniWith(const QByteArray& general) {
    return "[General]\r\nMinimize=0\r\nIpEchoUrl=http://127.0.0.1:1/ip\r\n" + general;
}

THistoryData TopRecord(const TfmMain& fm) {
    return THistoryData::CreateLine(fm.lbxLog->item(0)->text());
}

QList<QByteArray> FileLines(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// 1 March 08:00 (a function: the date helpers are not ready during static start-up).
TDateTime Mar1() {
    return MainFixture::At(2026, 3, 1, 8);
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
    void newAddressOnDiskFirst();
    void newAddressDefaults();
    void testButton();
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
    MainFixture f(IniWith("IpAddress=203.0.113.7\r\nChangedLast=3/1/2026 8:00:00 AM\r\n"
                          "RunLast=3/1/2026 8:00:00 AM\r\n"
                          "[Action]\r\nIpFixLimitDay=4\r\nIpFixLimitHour=0\r\n"
                          "IpFixLimitMinute=0\r\n"),
                  MainFixture::At(2026, 3, 5, 9));
    TfmMain& fm = *f.fm;
    QCOMPARE(fm.xConstantLast, Mar1());
    fm.sProgress = QStringLiteral("Check by interval");

    fm.HttpCliDocData("203.0.113.7");
    const QString first = QStringLiteral("20260301080000;2;97h0m;Check by interval");
    QCOMPARE(fm.LogLinesF(), QStringList{first});
    QCOMPARE(f.ReadFile(f.HistoryPath()), first.toLatin1() + "\r\n");

    // An interval check four hours later finds it again.
    f.clock.Advance(4 * kOneHour);
    fm.HttpCliDocData("203.0.113.7");
    const QString second = QStringLiteral("20260301080000;2;101h0m;Check by interval");
    QCOMPARE(fm.LogLinesF(), (QStringList{second, first}));
    QCOMPARE(f.ReadFile(f.HistoryPath()), first.toLatin1() + "\r\n" + second.toLatin1() + "\r\n");
    QCOMPARE(fm.xConstantLast, Mar1());
    QCOMPARE(fm.xChangedLast, Mar1());
}

void TstActions::constantKeepsTimesAndSettings() {
    const QByteArray ini = IniWith("IpAddress=203.0.113.7\r\nChangedLast=3/1/2026 8:00:00 AM\r\n"
                                   "RunLast=3/1/2026 9:00:00 AM\r\n");
    MainFixture f(ini, MainFixture::At(2026, 3, 5, 9));
    TfmMain& fm = *f.fm;
    fm.sProgress = QStringLiteral("Check by time");
    fm.IpConstantP(QStringLiteral("97h0m"));

    const THistoryData xHd = TopRecord(fm);
    QCOMPARE(xHd.eHistoryLogType, hltSame);
    QCOMPARE(xHd.sDetail, QStringLiteral("97h0m"));
    QCOMPARE(xHd.sProgress, QStringLiteral("Check by time"));
    QCOMPARE(fm.xChangedLast, Mar1());
    QCOMPARE(fm.xConstantLast, Mar1());
    QCOMPARE(fm.xRunLast, Mar1() + kOneHour);
    QCOMPARE(fm.edIpAddress->text(), QStringLiteral("203.0.113.7"));
    QCOMPARE(f.ReadFile(f.IniPath()), ini);
    QVERIFY(fm.tmBlink->isActive());
}

void TstActions::execLine_data() {
    QTest::addColumn<bool>("constant");  // the event: constant address, else new address
    QTest::addColumn<bool>("ownTicked"); // "Execute line" of the event
    QTest::addColumn<QString>("ownLine");
    QTest::addColumn<QString>("otherLine"); // the other event's line, its box ticked
    QTest::addColumn<QString>("expected");  // the one target opened; empty: nothing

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

    MainFixture f(IniWith("IpAddress=203.0.113.7\r\n"));
    TfmMain& fm = *f.fm;
    (constant ? fm.cbxIpFixLimitExec : fm.cbxIpNewExec)->setChecked(ownTicked);
    (constant ? fm.edIpFixLimitExec : fm.edIpNewExec)->setText(ownLine);
    (constant ? fm.cbxIpNewExec : fm.cbxIpFixLimitExec)->setChecked(true);
    (constant ? fm.edIpNewExec : fm.edIpFixLimitExec)->setText(otherLine);

    if (constant)
        fm.IpConstantP(QStringLiteral("97h0m"));
    else
        fm.IpNewP(QStringLiteral("203.0.113.9"));

    QCOMPARE(fm.lbxLog->count(), 1); // the reaction ran to its end
    if (expected.isEmpty()) {
        QCOMPARE(f.shell.Targets(), QStringList());
    } else {
        QCOMPARE(f.shell.Targets(), QStringList{expected});
        QCOMPARE(f.shell.opened.first().second, ShowMode::Normal);
    }
}

void TstActions::newAddressOnDiskFirst() {
    MainFixture f(IniWith("IpAddress=203.0.113.7\r\n"), MainFixture::At(2026, 3, 5, 9));
    struct Snapshot {
        bool fTaken = false;
        QByteArray baHistory, baIni;
        bool fBlinking = false, fPopupVisible = false;
        TFlyState eFlyState = fsClose;
        int iOpened = 0;
    } atShow, atOpen;
    auto take = [&f](Snapshot& s) {
        s.fTaken = true;
        s.baHistory = f.ReadFile(f.HistoryPath());
        s.baIni = f.ReadFile(f.IniPath());
        s.fBlinking = f.fm->tmBlink->isActive();
        s.fPopupVisible = f.fm->fmFlyIp()->isVisible();
        s.eFlyState = f.fm->fmFlyIp()->FlyState();
        s.iOpened = int(f.shell.opened.size());
    };
    HookShell shell(f.shell, [&] { take(atOpen); });
    UseShellP(f, &shell);
    TfmMain& fm = *f.fm;
    ShowSpy spy([&] { take(atShow); });
    fm.fmFlyIp()->installEventFilter(&spy);
    fm.cbxIpNewExec->setChecked(true);
    fm.edIpNewExec->setText(QStringLiteral("/opt/x/new.sh"));
    fm.sProgress = QStringLiteral("Check by interval");

    fm.HttpCliDocData("203.0.113.9");

    QVERIFY(atShow.fTaken);
    QVERIFY(atOpen.fTaken);
    for (const Snapshot* s : {&atShow, &atOpen}) {
        QCOMPARE(s->baHistory, QByteArray("20260305090000;1;203.0.113.9;Check by interval\r\n"));
        QVERIFY(s->baIni.contains("\r\nIpAddress=203.0.113.9\r\n"));
        QVERIFY(s->baIni.contains("\r\nChangedLast=3/5/2026 9:00:00 AM\r\n"));
        QVERIFY(s->baIni.contains("\r\nRunLast=3/5/2026 9:00:00 AM\r\n"));
        QVERIFY(s->fBlinking);
    }
    QCOMPARE(atShow.iOpened, 0); // the popup first, then the line
    QVERIFY(atOpen.fPopupVisible);
    QCOMPARE(atOpen.eFlyState, fsFlyIn);
    QCOMPARE(f.shell.Targets(), QStringList{QStringLiteral("/opt/x/new.sh")});
    fm.fmFlyIp()->removeEventFilter(&spy);
}

void TstActions::newAddressDefaults() {
    MainFixture f(IniWith("IpAddress=203.0.113.7\r\n"), MainFixture::At(2026, 3, 5, 9));
    TfmMain& fm = *f.fm;
    const QString older = QStringLiteral("20260301080000;1;203.0.113.7;Startup check");
    f.WriteFile(f.HistoryPath(), older.toLatin1() + "\r\n");
    fm.HistoryLoadP();
    fm.sProgress = QStringLiteral("Check by interval");

    fm.HttpCliDocData("203.0.113.9");

    const QString added = QStringLiteral("20260305090000;1;203.0.113.9;Check by interval");
    QCOMPARE(fm.LogLinesF(), (QStringList{added, older}));
    QCOMPARE(f.ReadFile(f.HistoryPath()), older.toLatin1() + "\r\n" + added.toLatin1() + "\r\n");
    QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=203.0.113.9\r\n"));
    QCOMPARE(fm.edIpAddress->text(), QStringLiteral("203.0.113.9"));
    QCOMPARE(fm.xChangedLast, fm.xRunLast);
    QCOMPARE(fm.xConstantLast, fm.xRunLast);
    QVERIFY(fm.tmBlink->isActive());
    QVERIFY(f.shell.opened.isEmpty());

    TfmFlyIp& fly = *fm.fmFlyIp();
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QVERIFY(fly.FlyOut());
    for (int i = 0; i < 200 && fly.FlyState() == fsFlyIn; ++i)
        fly.tmFlyInTimer();
    QCOMPARE(fly.FlyState(), fsOpen);
    // Open, it flies out by itself after 4 seconds.
    QVERIFY(fly.tmWaitForFlyOut->isActive());
    QCOMPARE(fly.tmWaitForFlyOut->interval(), 4000);
}

void TstActions::testButton() {
    MainFixture f(IniWith("IpAddress=203.0.113.7\r\n"));
    TfmMain& fm = *f.fm;
    QVERIFY(!fm.btnTestLog->isVisible());
    fm.sProgress = QStringLiteral("Manual check");
    fm.btnTestLog->click();

    QCOMPARE(fm.lbxLog->count(), 1);
    const THistoryData xHd = TopRecord(fm);
    QCOMPARE(xHd.eHistoryLogType, hltNew);
    QCOMPARE(xHd.sProgress, QStringLiteral("Test"));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^127\\.0\\.0\\.(0|[1-9][0-9]{0,2})$"))
            .match(xHd.sDetail);
    QVERIFY2(m.hasMatch(), qPrintable(xHd.sDetail));
    QVERIFY(m.captured(1).toInt() <= 254);
    QCOMPARE(fm.edIpAddress->text(), xHd.sDetail);
    QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=" + xHd.sDetail.toLatin1() + "\r\n"));
    QCOMPARE(FileLines(f.ReadFile(f.HistoryPath())).size(), 1);

    // The next real reply is a new address again.
    f.clock.Advance(kOneHour);
    fm.sProgress = QStringLiteral("Check by interval");
    fm.HttpCliDocData("203.0.113.7");
    QCOMPARE(fm.lbxLog->count(), 2);
    const THistoryData real = TopRecord(fm);
    QCOMPARE(real.eHistoryLogType, hltNew);
    QCOMPARE(real.sDetail, QStringLiteral("203.0.113.7"));
    QCOMPARE(real.sProgress, QStringLiteral("Check by interval"));
    QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=203.0.113.7\r\n"));
}

void TstActions::historyUnwritable() {
    const QByteArray ini = IniWith("IpAddress=203.0.113.7\r\n");
    MainFixture f(ini, MainFixture::At(2026, 3, 5, 9));
    TfmMain& fm = *f.fm;
    // A folder in the log file's place cannot be written, not even by root.
    QVERIFY(QDir().mkpath(f.HistoryPath()));
    fm.cbxIpNewExec->setChecked(true);
    fm.edIpNewExec->setText(QStringLiteral("/opt/x/new.sh"));
    fm.sProgress = QStringLiteral("Check by interval");

    QVERIFY_THROWS_EXCEPTION(EFileError, fm.HttpCliDocData("203.0.113.9"));

    QCOMPARE(fm.lbxLog->count(), 1);
    const THistoryData xHd = TopRecord(fm);
    QCOMPARE(xHd.eHistoryLogType, hltNew);
    QCOMPARE(xHd.sDetail, QStringLiteral("203.0.113.9"));
    QCOMPARE(f.ReadFile(f.IniPath()), ini);
    QVERIFY(!fm.tmBlink->isActive());
    QVERIFY(!fm.fmFlyIp()->isVisible());
    QCOMPARE(fm.fmFlyIp()->FlyState(), fsClose);
    QVERIFY(f.shell.opened.isEmpty());
    const TDateTime now = MainFixture::At(2026, 3, 5, 9);
    QCOMPARE(fm.xChangedLast, now);
    QCOMPARE(fm.xConstantLast, now);
    QCOMPARE(fm.edIpAddress->text(), QStringLiteral("203.0.113.9"));

    // The next reply of that address is no new one.
    f.clock.Advance(kOneHour);
    fm.HttpCliDocData("203.0.113.9");
    QCOMPARE(fm.lbxLog->count(), 1);

    // From the test button the error reaches the window's handler (the window is hidden).
    fm.btnTestLog->click();
    QCOMPARE(fm.lbxLog->count(), 3);
    QVERIFY(fm.lbxLog->item(0)->text().startsWith(QStringLiteral("Error: ")));
    QCOMPARE(THistoryData::CreateLine(fm.lbxLog->item(1)->text()).sProgress,
             QStringLiteral("Test"));
    QCOMPARE(fm.xTray->IconKey(), fm.xIconError.cacheKey());
    QCOMPARE(f.ReadFile(f.IniPath()), ini);
}

void TstActions::settingsUnwritable() {
    MainFixture f(IniWith("IpAddress=203.0.113.7\r\n"), MainFixture::At(2026, 3, 5, 9));
    TfmMain& fm = *f.fm;
    // A folder in the settings file's place cannot be replaced by a file.
    QVERIFY(QFile::remove(f.IniPath()));
    QVERIFY(QDir().mkpath(f.IniPath()));
    fm.cbxIpNewExec->setChecked(true);
    fm.edIpNewExec->setText(QStringLiteral("/opt/x/new.sh"));
    fm.sProgress = QStringLiteral("Check by interval");

    QVERIFY_THROWS_EXCEPTION(EFileError, fm.HttpCliDocData("203.0.113.9"));

    // Logged in full; nothing after the settings follows.
    QCOMPARE(f.ReadFile(f.HistoryPath()),
             QByteArray("20260305090000;1;203.0.113.9;Check by interval\r\n"));
    QCOMPARE(fm.LogLinesF(), QStringList{QStringLiteral("20260305090000;1;203.0.113.9;Check by interval")});
    QVERIFY(!fm.tmBlink->isActive());
    QVERIFY(!fm.fmFlyIp()->isVisible());
    QVERIFY(f.shell.opened.isEmpty());
    QVERIFY(QDir(f.IniPath()).removeRecursively()); // the window's end writes the settings
}

// The user's line learns what happened from its environment.
void TstActions::eventEnvironment_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("constant");
    QTest::addColumn<QStringList>("expected"); // without WANOLOG_HISTORY
    QTest::newRow("new address after a known one")
        << IniWith("IpAddress=203.0.113.7\r\n") << false
        << QStringList{"WANOLOG_ADDRESS=198.51.100.4", "WANOLOG_CHECK=Check by network change",
                       "WANOLOG_DURATION=", "WANOLOG_EVENT=new",
                       "WANOLOG_PREVIOUS_ADDRESS=203.0.113.7", "WANOLOG_SINCE=20260301080005"};
    QTest::newRow("the first address ever") << IniWith(QByteArray()) << false
        << QStringList{"WANOLOG_ADDRESS=198.51.100.4", "WANOLOG_CHECK=Check by network change",
                       "WANOLOG_DURATION=", "WANOLOG_EVENT=new", "WANOLOG_PREVIOUS_ADDRESS=",
                       "WANOLOG_SINCE=20260301080005"};
    QTest::newRow("constant address")
        << IniWith("IpAddress=203.0.113.7\r\nChangedLast=2/25/2026 7:30:00 AM\r\n") << true
        << QStringList{"WANOLOG_ADDRESS=203.0.113.7", "WANOLOG_CHECK=Check by network change",
                       "WANOLOG_DURATION=96h1m", "WANOLOG_EVENT=constant",
                       "WANOLOG_PREVIOUS_ADDRESS=", "WANOLOG_SINCE=20260225073000"};
}

void TstActions::eventEnvironment() {
    QFETCH(QByteArray, ini);
    QFETCH(bool, constant);
    QFETCH(QStringList, expected);
    MainFixture f(ini);
    TfmMain& fm = *f.fm;
    fm.sProgress = QStringLiteral("Check by network change");
    fm.cbxIpNewExec->setChecked(true);
    fm.edIpNewExec->setText(QStringLiteral("/opt/x/new.sh"));
    fm.cbxIpFixLimitExec->setChecked(true);
    fm.edIpFixLimitExec->setText(QStringLiteral("/opt/x/fix.sh"));
    fm.xRunLast = MainFixture::At(2026, 3, 1, 8, 0, 5);
    if (constant)
        fm.IpConstantP(QStringLiteral("96h1m"));
    else
        fm.IpNewP(QStringLiteral("198.51.100.4"));
    QCOMPARE(f.shell.Targets(), QStringList{constant ? "/opt/x/fix.sh" : "/opt/x/new.sh"});
    const QProcessEnvironment env = f.shell.openedExtra.value(0);
    QCOMPARE(env.value(QStringLiteral("WANOLOG_HISTORY")), f.HistoryPath());
    QStringList got = env.toStringList();
    got.removeAll(QStringLiteral("WANOLOG_HISTORY=") + f.HistoryPath());
    got.sort();
    QCOMPARE(got, expected);
}

QTEST_MAIN(TstActions)
#include "tst_actions.moc"
