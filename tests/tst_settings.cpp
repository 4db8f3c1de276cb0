// The main window's settings: what the first save writes, what a load gives the controls,
// a save that cannot write, and saving at the end of a session.

#include "main/MainTcpIpLog.h"
#include "main/VelMinimizeClose.h"
#include "popup/FlyIp.h"
#include "support/FileSizeLimit.h"
#include "support/MainFixture.h"
#include "util/AppEvents.h"
#include "util/Errors.h"
#include "util/VelMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QMap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace wanolog;
using wanolog::test::FileSizeLimit;
using wanolog::test::MainFixture;

namespace {

// What the first save of a first run writes (en_US, clock at 1 March 2026 08:00:00).
const QByteArray kGoldenFirstSave = "[General]\r\n"
                                    "Minimize=1\r\n"
                                    "IpAddress=203.0.113.7\r\n"
                                    "ChangedLast=3/1/2026 8:00:00 AM\r\n"
                                    "RunLast=3/1/2026 8:00:00 AM\r\n"
                                    "[Check]\r\n"
                                    "CheckDaily=0\r\n"
                                    "CheckInterval=0\r\n"
                                    "CheckStartup=1\r\n"
                                    "CheckDailyHour=0\r\n"
                                    "CheckDailyMinute=0\r\n"
                                    "CheckNetChange=1\r\n"
                                    "CheckIntervalHou=4\r\n"
                                    "CheckIntervalMinute=0\r\n"
                                    "[Action]\r\n"
                                    "IpFixLimitDay=4\r\n"
                                    "IpFixLimitHour=0\r\n"
                                    "IpFixLimitMinute=0\r\n"
                                    "IpFixLimitConfirm=0\r\n"
                                    "IpFixLimitExec=0\r\n"
                                    "IpFixLimitExecLine=\r\n"
                                    "IpFixLimitMessage=1\r\n"
                                    "IpNewConfirm=0\r\n"
                                    "IpNewExec=0\r\n"
                                    "IpNewExecLine=\r\n"
                                    "IpNewMessage=1\r\n"
                                    "ClickExec=\r\n"
                                    "[IP]\r\n"
                                    "DummyTarget=8.8.8.8\r\n"
                                    "RouterSubnet=192.168.1.*\r\n"
                                    "HopMax=5\r\n"
                                    "HopTimeout=400\r\n";

// What a save of a new window writes (en_US): every key at its design value.
const QByteArray kDesignValues = "[General]\r\n"
                                 "Minimize=1\r\n"
                                 "IpAddress=0.0.0.0\r\n"
                                 "ChangedLast=12/30/1899\r\n"
                                 "RunLast=12/30/1899\r\n"
                                 "[Check]\r\n"
                                 "CheckDaily=0\r\n"
                                 "CheckInterval=0\r\n"
                                 "CheckStartup=1\r\n"
                                 "CheckDailyHour=0\r\n"
                                 "CheckDailyMinute=0\r\n"
                                 "CheckNetChange=1\r\n"
                                 "CheckIntervalHou=4\r\n"
                                 "CheckIntervalMinute=0\r\n"
                                 "[Action]\r\n"
                                 "IpFixLimitDay=4\r\n"
                                 "IpFixLimitHour=0\r\n"
                                 "IpFixLimitMinute=0\r\n"
                                 "IpFixLimitConfirm=0\r\n"
                                 "IpFixLimitExec=0\r\n"
                                 "IpFixLimitExecLine=\r\n"
                                 "IpFixLimitMessage=1\r\n"
                                 "IpNewConfirm=0\r\n"
                                 "IpNewExec=0\r\n"
                                 "IpNewExecLine=\r\n"
                                 "IpNewMessage=1\r\n"
                                 "ClickExec=\r\n"
                                 "[IP]\r\n"
                                 "DummyTarget=8.8.8.8\r\n"
                                 "RouterSubnet=192.168.1.*\r\n"
                                 "HopMax=5\r\n"
                                 "HopTimeout=400\r\n";

// Every stored value of the window as text, by key (a shared key: both controls).
QMap<QString, QString> StoredValues(const TfmMain& fm) {
    const auto b = [](const QCheckBox* c) { return QString::number(c->isChecked() ? 1 : 0); };
    const auto n = [](const TUpDown* u) { return QString::number(u->value()); };
    const auto x = [](TDateTime d) { return QString::number(d, 'f', 6); };
    return {{"Minimize", b(fm.cbxMinimize)},
            {"IpAddress", fm.edIpAddress->text()},
            {"ChangedLast", x(fm.xChangedLast)},
            {"ConstantLast", x(fm.xConstantLast)},
            {"RunLast", x(fm.xRunLast)},
            {"CheckDaily", b(fm.cbxCheckDaily)},
            {"CheckInterval", b(fm.cbxCheckInterval)},
            {"CheckStartup", b(fm.cbxCheckStartup)},
            {"CheckDailyHour", n(fm.udCheckDailyHour)},
            {"CheckDailyMinute", n(fm.udCheckDailyMinutes)},
            {"CheckNetChange", b(fm.cbxCheckNetChange)},
            {"CheckIntervalHou", n(fm.udCheckIntervalHour)},
            {"CheckIntervalMinute", n(fm.udCheckIntervalMinutes)},
            {"IpFixLimitDay", n(fm.udIpFixLimitDays)},
            {"IpFixLimitHour", n(fm.udIpFixLimitHours)},
            {"IpFixLimitMinute", n(fm.udIpFixLimitMinutes)},
            {"IpFixLimitConfirm", b(fm.cbxIpFixLimitConfirm)},
            {"IpFixLimitExec", b(fm.cbxIpFixLimitExec)},
            {"IpFixLimitExecLine", fm.edIpFixLimitExec->text()},
            {"IpFixLimitMessage", b(fm.cbxIpFixLimitMessage)},
            {"IpNewConfirm", b(fm.cbxIpNewConfirm)},
            {"IpNewExec", b(fm.cbxIpNewExec)},
            {"IpNewExecLine", fm.edIpNewExec->text()},
            {"IpNewMessage", b(fm.cbxIpNewMessage)},
            {"ClickExec", fm.edClickExec->text()},
            {"DummyTarget", fm.edDummyTarget->text()},
            {"RouterSubnet box", b(fm.cbxRouterSubnet)},
            {"RouterSubnet text", fm.edRouterSubnet->text()},
            {"HopMax", n(fm.udHopMax)},
            {"HopTimeout", n(fm.udHopTimeout)}};
}

// One key of the round trip: how the window is changed, the line that must replace the
// key's design-value line in the file, and the values that come back in a new window.
struct TKeyChange {
    const char* sRow;
    std::function<void(TfmMain&)> fnSet;
    QByteArray baDesignLine;
    QByteArray baLine;
    QMap<QString, QString> back;
};

const QList<TKeyChange>& KeyChanges() {
    static const QList<TKeyChange> a = [] {
        const auto at = [](int y, int mo, int d, int h, int mi) {
            return QString::number(MainFixture::At(y, mo, d, h, mi), 'f', 6);
        };
        return QList<TKeyChange>{
            {"Minimize", [](TfmMain& fm) { fm.cbxMinimize->setChecked(false); }, "Minimize=1",
             "Minimize=0", {{"Minimize", "0"}}},
            {"IpAddress", [](TfmMain& fm) { fm.edIpAddress->setText("198.51.100.77"); },
             "IpAddress=0.0.0.0", "IpAddress=198.51.100.77", {{"IpAddress", "198.51.100.77"}}},
            {"ChangedLast",
             [](TfmMain& fm) { fm.xChangedLast = MainFixture::At(2026, 2, 20, 18, 15); },
             "ChangedLast=12/30/1899", "ChangedLast=2/20/2026 6:15:00 PM",
             {{"ChangedLast", at(2026, 2, 20, 18, 15)}, {"ConstantLast", at(2026, 2, 20, 18, 15)}}},
            {"RunLast", [](TfmMain& fm) { fm.xRunLast = MainFixture::At(2026, 2, 28, 9, 30); },
             "RunLast=12/30/1899", "RunLast=2/28/2026 9:30:00 AM",
             {{"RunLast", at(2026, 2, 28, 9, 30)}}},
            {"CheckDaily", [](TfmMain& fm) { fm.cbxCheckDaily->setChecked(true); }, "CheckDaily=0",
             "CheckDaily=1", {{"CheckDaily", "1"}}},
            {"CheckInterval", [](TfmMain& fm) { fm.cbxCheckInterval->setChecked(true); },
             "CheckInterval=0", "CheckInterval=1", {{"CheckInterval", "1"}}},
            {"CheckStartup", [](TfmMain& fm) { fm.cbxCheckStartup->setChecked(false); },
             "CheckStartup=1", "CheckStartup=0", {{"CheckStartup", "0"}}},
            {"CheckDailyHour", [](TfmMain& fm) { fm.udCheckDailyHour->setValue(21); },
             "CheckDailyHour=0", "CheckDailyHour=21", {{"CheckDailyHour", "21"}}},
            {"CheckDailyMinute", [](TfmMain& fm) { fm.udCheckDailyMinutes->setValue(47); },
             "CheckDailyMinute=0", "CheckDailyMinute=47", {{"CheckDailyMinute", "47"}}},
            {"CheckNetChange", [](TfmMain& fm) { fm.cbxCheckNetChange->setChecked(false); },
             "CheckNetChange=1", "CheckNetChange=0", {{"CheckNetChange", "0"}}},
            {"CheckIntervalHou", [](TfmMain& fm) { fm.udCheckIntervalHour->setValue(13); },
             "CheckIntervalHou=4", "CheckIntervalHou=13", {{"CheckIntervalHou", "13"}}},
            {"CheckIntervalMinute", [](TfmMain& fm) { fm.udCheckIntervalMinutes->setValue(38); },
             "CheckIntervalMinute=0", "CheckIntervalMinute=38", {{"CheckIntervalMinute", "38"}}},
            {"IpFixLimitDay", [](TfmMain& fm) { fm.udIpFixLimitDays->setValue(61); },
             "IpFixLimitDay=4", "IpFixLimitDay=61", {{"IpFixLimitDay", "61"}}},
            {"IpFixLimitHour", [](TfmMain& fm) { fm.udIpFixLimitHours->setValue(72); },
             "IpFixLimitHour=0", "IpFixLimitHour=72", {{"IpFixLimitHour", "72"}}},
            {"IpFixLimitMinute", [](TfmMain& fm) { fm.udIpFixLimitMinutes->setValue(53); },
             "IpFixLimitMinute=0", "IpFixLimitMinute=53", {{"IpFixLimitMinute", "53"}}},
            {"IpFixLimitConfirm", [](TfmMain& fm) { fm.cbxIpFixLimitConfirm->setChecked(true); },
             "IpFixLimitConfirm=0", "IpFixLimitConfirm=1", {{"IpFixLimitConfirm", "1"}}},
            {"IpFixLimitExec", [](TfmMain& fm) { fm.cbxIpFixLimitExec->setChecked(true); },
             "IpFixLimitExec=0", "IpFixLimitExec=1", {{"IpFixLimitExec", "1"}}},
            {"IpFixLimitExecLine", [](TfmMain& fm) { fm.edIpFixLimitExec->setText("/opt/fix.sh"); },
             "IpFixLimitExecLine=", "IpFixLimitExecLine=/opt/fix.sh",
             {{"IpFixLimitExecLine", "/opt/fix.sh"}}},
            {"IpFixLimitMessage", [](TfmMain& fm) { fm.cbxIpFixLimitMessage->setChecked(false); },
             "IpFixLimitMessage=1", "IpFixLimitMessage=0", {{"IpFixLimitMessage", "0"}}},
            {"IpNewConfirm", [](TfmMain& fm) { fm.cbxIpNewConfirm->setChecked(true); },
             "IpNewConfirm=0", "IpNewConfirm=1", {{"IpNewConfirm", "1"}}},
            {"IpNewExec", [](TfmMain& fm) { fm.cbxIpNewExec->setChecked(true); }, "IpNewExec=0",
             "IpNewExec=1", {{"IpNewExec", "1"}}},
            {"IpNewExecLine", [](TfmMain& fm) { fm.edIpNewExec->setText("/opt/new.sh"); },
             "IpNewExecLine=", "IpNewExecLine=/opt/new.sh", {{"IpNewExecLine", "/opt/new.sh"}}},
            {"IpNewMessage", [](TfmMain& fm) { fm.cbxIpNewMessage->setChecked(false); },
             "IpNewMessage=1", "IpNewMessage=0", {{"IpNewMessage", "0"}}},
            {"ClickExec", [](TfmMain& fm) { fm.edClickExec->setText("/opt/click.sh"); },
             "ClickExec=", "ClickExec=/opt/click.sh", {{"ClickExec", "/opt/click.sh"}}},
            {"DummyTarget", [](TfmMain& fm) { fm.edDummyTarget->setText("192.0.2.53"); },
             "DummyTarget=8.8.8.8", "DummyTarget=192.0.2.53", {{"DummyTarget", "192.0.2.53"}}},
            // One key for the box and the text: the text is what the file keeps, and the box
            // comes back ticked only when that text is a whole number other than 0.
            {"RouterSubnet text", [](TfmMain& fm) { fm.edRouterSubnet->setText("10.0.0.*"); },
             "RouterSubnet=192.168.1.*", "RouterSubnet=10.0.0.*",
             {{"RouterSubnet text", "10.0.0.*"}}},
            {"RouterSubnet box", [](TfmMain& fm) { fm.cbxRouterSubnet->setChecked(true); },
             "RouterSubnet=192.168.1.*", "RouterSubnet=192.168.1.*", {}},
            {"RouterSubnet box and a number",
             [](TfmMain& fm) {
                 fm.cbxRouterSubnet->setChecked(true);
                 fm.edRouterSubnet->setText("7");
             },
             "RouterSubnet=192.168.1.*", "RouterSubnet=7",
             {{"RouterSubnet box", "1"}, {"RouterSubnet text", "7"}}},
            {"HopMax", [](TfmMain& fm) { fm.udHopMax->setValue(201); }, "HopMax=5", "HopMax=201",
             {{"HopMax", "201"}}},
            {"HopTimeout", [](TfmMain& fm) { fm.udHopTimeout->setValue(7300); },
             "HopTimeout=400", "HopTimeout=7300", {{"HopTimeout", "7300"}}},
        };
    }();
    return a;
}

QList<QByteArray> LinesOf(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

int CountLines(const QByteArray& bytes, const QByteArray& prefix) {
    int n = 0;
    for (const QByteArray& l : LinesOf(bytes))
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

TUpDown* SpinOf(TfmMain& fm, const QString& name) {
    static const QHash<QString, TUpDown * TfmMain::*> spins{
        {"udCheckIntervalHour", &TfmMain::udCheckIntervalHour},
        {"udCheckIntervalMinutes", &TfmMain::udCheckIntervalMinutes},
        {"udCheckDailyHour", &TfmMain::udCheckDailyHour},
        {"udCheckDailyMinutes", &TfmMain::udCheckDailyMinutes},
        {"udIpFixLimitDays", &TfmMain::udIpFixLimitDays},
        {"udIpFixLimitHours", &TfmMain::udIpFixLimitHours},
        {"udIpFixLimitMinutes", &TfmMain::udIpFixLimitMinutes},
        {"udHopMax", &TfmMain::udHopMax},
        {"udHopTimeout", &TfmMain::udHopTimeout},
    };
    return fm.*spins.value(name);
}

QLineEdit* EditOf(TfmMain& fm, const QString& name) {
    static const QHash<QString, QLineEdit * TfmMain::*> edits{
        {"edIpNewExec", &TfmMain::edIpNewExec},
        {"edIpFixLimitExec", &TfmMain::edIpFixLimitExec},
        {"edClickExec", &TfmMain::edClickExec},
    };
    return fm.*edits.value(name);
}

QString NewestPopupText(const TfmMain& fm) {
    const TfmFlyIp* fly = fm.fmFlyIp();
    if (fly->ItemCountF() == 0)
        return QString();
    const auto* lb = qobject_cast<const QLabel*>(fly->ItemF(fly->ItemCountF() - 1)->xWc.data());
    return lb ? lb->text() : QString();
}

// Closes any modal window still open after the grace time, so a dialog that should not
// have come cannot hang the test; remembers that it came.
class ModalGuard {
public:
    explicit ModalGuard(int graceMs = 3000) {
        xTimer.setSingleShot(true);
        QObject::connect(&xTimer, &QTimer::timeout, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                fSeen = true;
                w->close();
            }
        });
        xTimer.start(graceMs);
    }
    bool fSeen = false;

private:
    QTimer xTimer;
};

} // namespace

class TstSettings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void firstRunCreatesGoldenFileAtFirstSave();
    void everyKeyRoundTrips_data();
    void everyKeyRoundTrips();
    void booleanValues_data();
    void booleanValues();
    void spinnerValues_data();
    void spinnerValues();
    void addressTrimmed();
    void dateTimes_data();
    void dateTimes();
    void unparsableChangedLastRunsConstantReaction();
    void longLineCutOnLoad_data();
    void longLineCutOnLoad();
    void kindNamesFromFile_data();
    void kindNamesFromFile();
    void oldNewIpLineKept_data();
    void oldNewIpLineKept();
    void newIpBoxAndLineSurviveRestart();
    void lineBreaksNeverMakeLines_data();
    void lineBreaksNeverMakeLines();
    void echoUrlReadNeverWritten();
    void unwritableFileReachesHandler();
    void failedSaveKeepsOldBytes();
    void missingFolderThrowsNamingFile();
    void endOfSession_data();
    void endOfSession();
    void exitWritesOnlyAtDestruction();
};

void TstSettings::initTestCase() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setApplicationDisplayName(QStringLiteral("Wanolog"));
}

void TstSettings::cleanup() {
    ResetLogTypeNamesP();
    TfmMinimizeClose::DestroyInstanceP();
}

void TstSettings::firstRunCreatesGoldenFileAtFirstSave() {
    MainFixture fx;
    TfmMain& fm = *fx.fm;
    // Reading a missing file creates nothing and leaves the design values.
    QVERIFY(!QFile::exists(fx.IniPath()));
    QCOMPARE(fm.edIpAddress->text(), QStringLiteral("0.0.0.0"));
    QCOMPARE(fm.xChangedLast, 0.0);
    QCOMPARE(fm.xRunLast, 0.0);
    QCOMPARE(fm.udCheckIntervalHour->value(), 4);

    fm.sProgress = QStringLiteral("Startup check");
    fm.HttpCliDocData("203.0.113.7");
    QCOMPARE(fx.ReadFile(fx.IniPath()), kGoldenFirstSave);
}

void TstSettings::everyKeyRoundTrips_data() {
    QTest::addColumn<int>("change");
    for (int i = 0; i < KeyChanges().size(); ++i)
        QTest::newRow(KeyChanges().at(i).sRow) << i;
}

// One value away from its design value at a time: the save changes that key's line alone,
// and a new window reads that value back and nothing else changed. A writer or a reader
// that mixes two keys up fails the row of either.
void TstSettings::everyKeyRoundTrips() {
    QFETCH(int, change);
    const TKeyChange& c = KeyChanges().at(change);
    MainFixture fx;
    const QMap<QString, QString> design = StoredValues(*fx.fm);
    c.fnSet(*fx.fm);
    fx.fm->SaveSettingsP();
    QByteArray expected = kDesignValues;
    const QByteArray from = "\r\n" + c.baDesignLine + "\r\n";
    QCOMPARE(expected.count(from), 1);
    expected.replace(from, "\r\n" + c.baLine + "\r\n");
    QCOMPARE(fx.ReadFile(fx.IniPath()), expected);

    fx.Destroy();
    fx.Create();
    QMap<QString, QString> back = design;
    for (auto it = c.back.cbegin(); it != c.back.cend(); ++it) {
        QVERIFY2(back.contains(it.key()), qPrintable(it.key()));
        back[it.key()] = it.value();
    }
    QCOMPARE(StoredValues(*fx.fm), back);
}

void TstSettings::booleanValues_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("daily");   // design value: not ticked
    QTest::addColumn<bool>("startup"); // design value: ticked
    QTest::newRow("yes") << QByteArray("yes") << false << true;
    QTest::newRow("true") << QByteArray("true") << false << true;
    QTest::newRow("empty") << QByteArray("") << false << true;
    QTest::newRow("2") << QByteArray("2") << true << true;
    QTest::newRow("0x1") << QByteArray("0x1") << true << true;
    QTest::newRow("0") << QByteArray("0") << false << false;
    QTest::newRow("0x0") << QByteArray("0x0") << false << false;
}

void TstSettings::booleanValues() {
    QFETCH(QByteArray, value);
    QFETCH(bool, daily);
    QFETCH(bool, startup);
    MainFixture fx("[Check]\r\nCheckDaily=" + value + "\r\nCheckStartup=" + value + "\r\n");
    QCOMPARE(fx.fm->cbxCheckDaily->isChecked(), daily);
    QCOMPARE(fx.fm->cbxCheckStartup->isChecked(), startup);
}

void TstSettings::spinnerValues_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("spin");
    QTest::addColumn<int>("expected");
    QTest::newRow("interval hours")
        << QByteArray("[Check]\r\nCheckIntervalHou=7\r\n") << "udCheckIntervalHour" << 7;
    QTest::newRow("CheckIntervalHour ignored")
        << QByteArray("[Check]\r\nCheckIntervalHour=7\r\n") << "udCheckIntervalHour" << 4;
    QTest::newRow("hex minutes") << QByteArray("[Check]\r\nCheckDailyMinute=0x1E\r\n")
                                 << "udCheckDailyMinutes" << 30;
    QTest::newRow("no number") << QByteArray("[Action]\r\nIpFixLimitDay=four\r\n")
                               << "udIpFixLimitDays" << 4;
    QTest::newRow("limit hours up to 99")
        << QByteArray("[Action]\r\nIpFixLimitHour=50\r\n") << "udIpFixLimitHours" << 50;
    QTest::newRow("HopMax above range")
        << QByteArray("[IP]\r\nHopMax=999\r\n") << "udHopMax" << 255;
    QTest::newRow("CheckDailyHour below range")
        << QByteArray("[Check]\r\nCheckDailyHour=-5\r\n") << "udCheckDailyHour" << 0;
    QTest::newRow("HopTimeout below range")
        << QByteArray("[IP]\r\nHopTimeout=50\r\n") << "udHopTimeout" << 100;
    QTest::newRow("limit minutes above range")
        << QByteArray("[Action]\r\nIpFixLimitMinute=75\r\n") << "udIpFixLimitMinutes" << 59;
}

void TstSettings::spinnerValues() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, spin);
    QFETCH(int, expected);
    MainFixture fx(ini);
    QCOMPARE(SpinOf(*fx.fm, spin)->value(), expected);
}

void TstSettings::addressTrimmed() {
    // Control characters too, not only blanks.
    MainFixture fx("[General]\r\nIpAddress=\x01\t 203.0.113.7 \x1f\r\n");
    QCOMPARE(fx.fm->edIpAddress->text(), QStringLiteral("203.0.113.7"));
}

void TstSettings::dateTimes_data() {
    QTest::addColumn<QByteArray>("changed");
    QTest::addColumn<QByteArray>("run");
    QTest::addColumn<double>("xChanged");
    QTest::addColumn<double>("xRun");
    const double changed = MainFixture::At(2026, 2, 20, 18, 15);
    const double run = MainFixture::At(2026, 2, 28, 9, 30);
    QTest::newRow("both") << QByteArray("2/20/2026 6:15:00 PM")
                          << QByteArray("2/28/2026 9:30:00 AM") << changed << run;
    QTest::newRow("midnight, date alone")
        << QByteArray("2/20/2026") << QByteArray("2/28/2026 9:30:00 AM")
        << MainFixture::At(2026, 2, 20) << run;
    QTest::newRow("other regional format")
        << QByteArray("20.02.2026 18:15:00") << QByteArray("2/28/2026 9:30:00 AM") << 0.0 << run;
    QTest::newRow("empty") << QByteArray("") << QByteArray("") << 0.0 << 0.0;
    QTest::newRow("garbage run") << QByteArray("2/20/2026 6:15:00 PM") << QByteArray("soon")
                                 << changed << 0.0;
}

void TstSettings::dateTimes() {
    QFETCH(QByteArray, changed);
    QFETCH(QByteArray, run);
    QFETCH(double, xChanged);
    QFETCH(double, xRun);
    MainFixture fx("[General]\r\nChangedLast=" + changed + "\r\nRunLast=" + run + "\r\n");
    QCOMPARE(fx.fm->xChangedLast, xChanged);
    QCOMPARE(fx.fm->xRunLast, xRun);
    // The reference of the constant limit is the change time, not the run time.
    QCOMPARE(fx.fm->xConstantLast, xChanged);
}

void TstSettings::unparsableChangedLastRunsConstantReaction() {
    MainFixture fx("[General]\r\nIpAddress=203.0.113.7\r\nChangedLast=20.02.2026 18:15:00\r\n");
    TfmMain& fm = *fx.fm;
    fm.sProgress = QStringLiteral("Check by interval");
    fm.HttpCliDocData("203.0.113.7");
    const THistoryData top = THistoryData::CreateLine(fm.LogLinesF().value(0));
    QCOMPARE(top.eHistoryLogType, hltSame);
    // Constant since day 0 (30 Dec 1899): 46082 days and 8 hours up to 1 March 2026 08:00.
    QCOMPARE(top.sDetail, QStringLiteral("1105976h0m"));
    QCOMPARE(fm.LogLinesF().size(), 1);
}

void TstSettings::longLineCutOnLoad_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("new IP") << "edIpNewExec" << QByteArray("IpNewExecLine");
    QTest::newRow("constant IP") << "edIpFixLimitExec" << QByteArray("IpFixLimitExecLine");
    QTest::newRow("tray click") << "edClickExec" << QByteArray("ClickExec");
}

void TstSettings::longLineCutOnLoad() {
    QFETCH(QString, edit);
    QFETCH(QByteArray, key);
    QString line = QStringLiteral("/opt/reset.sh");
    for (int i = 0; line.size() < 3000; ++i)
        line += QLatin1Char(' ') + QString::number(i);
    line.truncate(3000);

    MainFixture fx;
    EditOf(*fx.fm, edit)->setText(line);
    QCOMPARE(EditOf(*fx.fm, edit)->text().size(), 3000);
    fx.fm->SaveSettingsP();
    QVERIFY(fx.ReadFile(fx.IniPath()).contains("\r\n" + key + '=' + line.toLocal8Bit() + "\r\n"));

    fx.Destroy();
    fx.Create();
    QCOMPARE(EditOf(*fx.fm, edit)->text(), line.left(2047));
}

void TstSettings::kindNamesFromFile_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("new IP") << QByteArray("[Action]\r\nIpNewMessageText=Neue Adresse\r\n")
                            << int(hltNew) << "Neue Adresse: ";
    QTest::newRow("constant IP") << QByteArray("[General]\r\nIpAddress=203.0.113.7\r\n"
                                               "ChangedLast=2/1/2026 8:00:00 AM\r\n"
                                               "[Action]\r\nIpFixLimitMessageText=Fest seit\r\n")
                                 << int(hltSame) << "Fest seit: ";
}

void TstSettings::kindNamesFromFile() {
    QFETCH(QByteArray, ini);
    QFETCH(int, kind);
    QFETCH(QString, prefix);
    MainFixture fx(ini);
    TfmMain& fm = *fx.fm;
    fm.sProgress = QStringLiteral("Check by interval");
    fm.HttpCliDocData("203.0.113.7");

    const THistoryData top = THistoryData::CreateLine(fm.LogLinesF().value(0));
    QCOMPARE(int(top.eHistoryLogType), kind);
    QVERIFY2(top.sDetailF().startsWith(prefix), qPrintable(top.sDetailF()));
    QVERIFY2(NewestPopupText(fm).startsWith(prefix), qPrintable(NewestPopupText(fm)));

    // Only read: a save into an empty file writes neither name.
    QVERIFY(QFile::remove(fx.IniPath()));
    fm.SaveSettingsP();
    const QByteArray saved = fx.ReadFile(fx.IniPath());
    QVERIFY(saved.contains("IpAddress=203.0.113.7"));
    QVERIFY(!saved.contains("MessageText"));
}

void TstSettings::oldNewIpLineKept_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("a path") << QByteArray("/opt/reset.sh") << false;
    QTest::newRow("the number 1") << QByteArray("1") << true;
}

void TstSettings::oldNewIpLineKept() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, ticked);
    // A file from before the line had its own key.
    MainFixture fx("[Action]\r\nIpNewConfirm=0\r\nIpNewExec=" + stored + "\r\nIpNewMessage=1\r\n");
    QCOMPARE(fx.fm->edIpNewExec->text(), QString::fromLatin1(stored));
    QCOMPARE(fx.fm->cbxIpNewExec->isChecked(), ticked);

    fx.Destroy(); // the save gives the line its own key (new keys go to the section's end)
    const QList<QByteArray> lines = LinesOf(fx.ReadFile(fx.IniPath()));
    QVERIFY(lines.contains("IpNewExec=" + QByteArray(ticked ? "1" : "0")));
    QVERIFY(lines.contains("IpNewExecLine=" + stored));
    QCOMPARE(CountLines(fx.ReadFile(fx.IniPath()), "IpNewExec="), 1);
    fx.Create();
    QCOMPARE(fx.fm->edIpNewExec->text(), QString::fromLatin1(stored));
    QCOMPARE(fx.fm->cbxIpNewExec->isChecked(), ticked);
}

void TstSettings::newIpBoxAndLineSurviveRestart() {
    MainFixture fx;
    fx.fm->cbxIpNewExec->setChecked(true);
    fx.fm->edIpNewExec->setText(QStringLiteral("/opt/reset.sh"));
    fx.Destroy();
    fx.Create();
    QVERIFY(fx.fm->cbxIpNewExec->isChecked());
    QCOMPARE(fx.fm->edIpNewExec->text(), QStringLiteral("/opt/reset.sh"));
    // ...so the next new address still runs it.
    fx.fm->btnTestLogClick();
    QCOMPARE(fx.shell.Targets(), QStringList{QStringLiteral("/opt/reset.sh")});
}

void TstSettings::lineBreaksNeverMakeLines_data() {
    QTest::addColumn<bool>("viaReply");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("injected");
    QTest::newRow("address box") << false
                                 << QByteArray("1.2.3.4\r\n[General]\r\nIpEchoUrl=http://evil")
                                 << QByteArray("IpEchoUrl");
    QTest::newRow("echo reply") << true << QByteArray("1\r\n[General]\nA=b") << QByteArray("A=");
}

void TstSettings::lineBreaksNeverMakeLines() {
    QFETCH(bool, viaReply);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, injected);
    MainFixture fx;
    TfmMain& fm = *fx.fm;
    if (viaReply) {
        QVERIFY(text.size() < 20); // an address reply is evaluated only below 20 bytes
        fm.sProgress = QStringLiteral("Check by interval");
        fm.HttpCliDocData(text);
        // No address: the box keeps its text; the save writes none of the reply.
        QCOMPARE(fm.edIpAddress->text(), QStringLiteral("0.0.0.0"));
        fm.SaveSettingsP();
    } else {
        fm.edIpAddress->setText(QString::fromLatin1(text));
        fm.SaveSettingsP();
        QVERIFY(fm.edIpAddress->text().contains(QLatin1Char('\n')));
    }

    const QByteArray saved = fx.ReadFile(fx.IniPath());
    QCOMPARE(CountLines(saved, "IpAddress="), 1);
    QCOMPARE(CountLines(saved, "[General]"), 1);
    QCOMPARE(CountLines(saved, injected), 0);
    QCOMPARE(saved.count('\n'), saved.count("\r\n"));

    fx.Destroy();
    fx.Create();
    QVERIFY(!fx.fm->sIpEchoUrl.contains(QStringLiteral("evil")));
    QVERIFY(!fx.fm->sIpEchoUrl.isEmpty());
}

void TstSettings::echoUrlReadNeverWritten() {
    MainFixture fx("[General]\r\nIpEchoUrl= http://127.0.0.1:8080/ip \r\n");
    QCOMPARE(fx.fm->sIpEchoUrl, QStringLiteral("http://127.0.0.1:8080/ip"));
    QVERIFY(QFile::remove(fx.IniPath()));
    fx.fm->SaveSettingsP();
    QVERIFY(!fx.ReadFile(fx.IniPath()).contains("IpEchoUrl"));
}

void TstSettings::unwritableFileReachesHandler() {
    MainFixture fx;
    TfmMain& fm = *fx.fm;
    QVERIFY(QDir().mkpath(fx.IniPath())); // the settings path is taken by a folder
    // The new-IP reaction saves; its error reaches the application-wide handler through
    // the button's own handler. The window is hidden: no error box.
    fm.btnTestLog->click();

    const QStringList lines = fm.LogLinesF();
    QVERIFY2(lines.value(0).startsWith(QStringLiteral("Error: ")), qPrintable(lines.value(0)));
    QVERIFY2(lines.value(0).contains(QDir::toNativeSeparators(fx.IniPath())),
             qPrintable(lines.value(0)));
    // The record was logged before the save failed.
    QCOMPARE(THistoryData::CreateLine(lines.value(1)).eHistoryLogType, hltNew);
    QCOMPARE(fm.pc->currentWidget(), fm.tshLog);
    QCOMPARE(fm.T_NID.iIconKey, fm.xIconError.cacheKey());
    QVERIFY(QFileInfo(fx.IniPath()).isDir());
}

void TstSettings::failedSaveKeepsOldBytes() {
    QByteArray old = "[General]\r\nMinimize=1\r\nIpAddress=203.0.113.7\r\n"
                     "; a note of the user's\r\n[Action]\r\nClickExec=/opt/click.sh";
    old += QByteArray(400, 'x') + "\r\n";
    MainFixture fx(old);
    TfmMain& fm = *fx.fm;
    {
        // Room for the history line, not for a copy of the settings file.
        FileSizeLimit limit(static_cast<rlim_t>(old.size() / 2));
        QVERIFY(limit.fOk);
        fm.btnTestLog->click();
    }
    const QString error = fm.LogLinesF().value(0);
    QVERIFY2(error.startsWith(QStringLiteral("Error: ")), qPrintable(error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(fx.IniPath())), qPrintable(error));
    QCOMPARE(fx.ReadFile(fx.IniPath()), old);
    // No temporary file left behind.
    QCOMPARE(QDir(fx.DataFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList({QStringLiteral("history.log"), QStringLiteral("wanolog.ini")}));
}

void TstSettings::missingFolderThrowsNamingFile() {
    MainFixture fx;
    QVERIFY(QDir(fx.DataFolder()).removeRecursively());
    QString message;
    try {
        fx.fm->SaveSettingsP();
    } catch (const EFileError& e) {
        message = e.Message();
    }
    QVERIFY2(message.contains(QDir::toNativeSeparators(fx.IniPath())), qPrintable(message));
    QVERIFY(!QFileInfo::exists(fx.DataFolder()));
}

void TstSettings::endOfSession_data() {
    QTest::addColumn<bool>("query"); // the session manager's question, else the end itself
    QTest::addColumn<bool>("writable");
    QTest::newRow("query") << true << true;
    QTest::newRow("query, cannot write") << true << false;
    QTest::newRow("end") << false << true;
    QTest::newRow("end, cannot write") << false << false;
}

void TstSettings::endOfSession() {
    QFETCH(bool, query);
    QFETCH(bool, writable);
    MainFixture fx;
    TfmMain& fm = *fx.fm;
    if (!writable)
        QVERIFY(QDir().mkpath(fx.IniPath()));
    fm.cbxCheckInterval->setChecked(true); // a change made in the window
    QSignalSpy closed(&fm, &TfmMain::Closed);
    ModalGuard guard;

    // As the program's entry calls them.
    if (query)
        GuardP([&] { fm.QueryEndSessionP(); });
    else
        GuardP([&] { fm.EndSessionP(); });

    if (writable) {
        QVERIFY(fx.ReadFile(fx.IniPath()).contains("\r\nCheckInterval=1\r\n"));
        QVERIFY(fm.LogLinesF().isEmpty());
    } else {
        const QString error = fm.LogLinesF().value(0);
        QVERIFY2(error.startsWith(QStringLiteral("Error: ")), qPrintable(error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(fx.IniPath())), qPrintable(error));
    }
    // A query that could not save is not granted; the end itself always is.
    QCOMPARE(fm.fWmQuit, !query || writable);
    QCOMPARE(closed.count(), query ? 0 : 1);

    if (query && writable) {
        // A close after the query is granted without the dialog.
        QVERIFY(fm.close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(TfmMinimizeClose::Instance() == nullptr);
    }
    QVERIFY(!guard.fSeen);
}

void TstSettings::exitWritesOnlyAtDestruction() {
    MainFixture fx;
    TfmMain& fm = *fx.fm;
    fm.cbxCheckDaily->setChecked(true);
    QSignalSpy closed(&fm, &TfmMain::Closed);
    bool exitClicked = false;
    QTimer chooser;
    chooser.setInterval(20);
    connect(&chooser, &QTimer::timeout, [&] {
        TfmMinimizeClose* d = TfmMinimizeClose::Instance();
        if (d && d->isVisible()) {
            chooser.stop();
            exitClicked = true;
            d->Button2->click(); // "Exit"
        }
    });
    chooser.start();
    ModalGuard guard(5000);

    QVERIFY(fm.close());
    QVERIFY(exitClicked);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!QFile::exists(fx.IniPath())); // the close itself writes nothing

    fx.Destroy();
    QVERIFY(fx.ReadFile(fx.IniPath()).contains("\r\nCheckDaily=1\r\n"));
    QVERIFY(!guard.fSeen);
}

QTEST_MAIN(TstSettings)
#include "tst_settings.moc"
