// The window over the watch engine: every control bound to its option both ways, the hidden
// test button, the errors of its reaction reaching the window's handler, and saving at the
// end of a session or of the window.

#include "engine/SettingsFile.h"
#include "gui/CloseDialog.h"
#include "gui/MainWindow.h"
#include "popup/IpPopup.h"
#include "support/EnvGuard.h"
#include "support/FileSizeLimit.h"
#include "support/MainFixture.h"
#include "util/AppEvents.h"
#include "util/Errors.h"
#include "util/TextFormats.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <climits>
#include <variant>

using namespace wanolog;
using wanolog::test::EnvGuard;
using wanolog::test::FileSizeLimit;
using wanolog::test::Find;
using wanolog::test::MainFixture;

namespace {

using OptionField =
    std::variant<bool WatchOptions::*, int WatchOptions::*, QString WatchOptions::*>;

QVariant Get(const WatchOptions& o, const OptionField& field) {
    return std::visit([&](auto member) { return QVariant::fromValue(o.*member); }, field);
}

void Set(WatchOptions& o, const OptionField& field, const QVariant& value) {
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(o.*member)>;
            o.*member = value.value<T>();
        },
        field);
}

// One control and its option: a value set in the control, and one set in the options
// that the control must show afterwards. Both differ from the design value or each other.
struct TBinding {
    const char* sControl;
    OptionField field;
    QVariant value;
    QVariant back;
};

const QList<TBinding>& Bindings() {
    using O = WatchOptions;
    static const QList<TBinding> a{
        {"cbxMinimize", &O::minimizeAfterFirstCheck, false, true},
        {"cbxCheckStartup", &O::checkStartup, false, true},
        {"cbxCheckInterval", &O::checkInterval, true, false},
        {"udCheckIntervalHour", &O::intervalHours, 13, 7},
        {"udCheckIntervalMinutes", &O::intervalMinutes, 38, 15},
        {"cbxCheckDaily", &O::checkDaily, true, false},
        {"udCheckDailyHour", &O::dailyHour, 21, 6},
        {"udCheckDailyMinutes", &O::dailyMinute, 47, 30},
        {"cbxCheckNetChange", &O::checkNetChange, false, true},
        {"cbxAskRouter", &O::askRouter, true, false},
        {"cbxConfirmChange", &O::confirmChange, false, true},
        {"cbxWatchIpv6", &O::watchIpv6, true, false},
        {"udIpv6PrefixLength", &O::ipv6PrefixLength, 48, 56},
        {"cbxIpNewMessage", &O::newShowMessage, false, true},
        {"cbxIpNewConfirm", &O::newConfirm, true, false},
        {"cbxIpNewNotify", &O::newNotify, true, false},
        {"cbxIpNewExec", &O::newRunLine, true, false},
        {"edIpNewExec", &O::newLine, QStringLiteral("/opt/new.sh"), QStringLiteral("/srv/new")},
        {"udIpFixLimitDays", &O::constantLimitDays, 61, 2},
        {"udIpFixLimitHours", &O::constantLimitHours, 72, 3},
        {"udIpFixLimitMinutes", &O::constantLimitMinutes, 53, 9},
        {"cbxIpFixLimitMessage", &O::constantShowMessage, false, true},
        {"cbxIpFixLimitConfirm", &O::constantConfirm, true, false},
        {"cbxIpFixNotify", &O::constantNotify, true, false},
        {"cbxIpFixLimitExec", &O::constantRunLine, true, false},
        {"edIpFixLimitExec", &O::constantLine, QStringLiteral("/opt/fix.sh"),
         QStringLiteral("/srv/fix")},
        {"edClickExec", &O::clickLine, QStringLiteral("/opt/click.sh"),
         QStringLiteral("/srv/click")},
        {"edDummyTarget", &O::dummyTarget, QStringLiteral("192.0.2.53"),
         QStringLiteral("198.51.100.53")},
        {"cbxRouterSubnet", &O::routerSubnetOnly, true, false},
        {"edRouterSubnet", &O::routerSubnet, QStringLiteral("10.0.0.*"),
         QStringLiteral("172.16.*")},
        {"udHopMax", &O::hopMax, 201, 9},
        {"udHopTimeout", &O::hopTimeout, 7300, 900},
    };
    return a;
}

// The number of fields of an aggregate: the most initializers its braces take.
struct AnyField {
    template <class T> operator T() const;
};
template <class T, class... A> constexpr int FieldCount() {
    if constexpr (requires { T{A{}..., AnyField{}}; })
        return FieldCount<T, A..., AnyField>();
    else
        return int(sizeof...(A));
}

// What the control shows, as its option holds it.
QVariant Shown(const QWidget* w) {
    if (const auto* c = qobject_cast<const QCheckBox*>(w))
        return c->isChecked();
    if (const auto* u = qobject_cast<const QSpinBox*>(w))
        return u->value();
    if (const auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    return {};
}

// Changes the control as the user does: a click, a typed value, typed text.
void Enter(QWidget* w, const QVariant& value) {
    if (auto* c = qobject_cast<QCheckBox*>(w)) {
        if (c->isChecked() != value.toBool())
            c->click();
    } else if (auto* u = qobject_cast<QSpinBox*>(w)) {
        u->setValue(value.toInt());
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->clear();
        QTest::keyClicks(e, value.toString());
    }
}

// Calls `f` after every change of every bound control (after the window's own handler).
void OnEveryChange(MainWindow& fm, const std::function<void()>& f) {
    for (const TBinding& b : Bindings()) {
        QWidget* w = fm.findChild<QWidget*>(QLatin1String(b.sControl));
        if (auto* c = qobject_cast<QCheckBox*>(w))
            QObject::connect(c, &QCheckBox::toggled, &fm, [f](bool) { f(); });
        else if (auto* u = qobject_cast<QSpinBox*>(w))
            QObject::connect(u, &QSpinBox::valueChanged, &fm, [f](int) { f(); });
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            QObject::connect(e, &QLineEdit::textChanged, &fm, [f](const QString&) { f(); });
    }
}

QByteArray IniWith(const QByteArray& general) {
    return "[General]\r\nMinimize=0\r\nIpEchoUrl=http://127.0.0.1:1/ip\r\n" + general;
}

HistoryRecord TopRecord(const MainWindow& fm) {
    return HistoryRecord::FromLine(Find<QListWidget>(&fm, "lbxHistory")->item(0)->text());
}

QList<QByteArray> FileLines(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

QString NewestPopupText(const MainWindow& fm) {
    const IpPopup* fly = fm.ipPopup();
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

class TstWindowBinding : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void everyOptionHasItsControl();
    void controlAndOption_data();
    void controlAndOption();
    void spinRangesAreTheOptions_data();
    void spinRangesAreTheOptions();
    void bindingSendsNoHalfMadeOptions();
    void optionsFromFileInControls();
    void testButton();
    void testButtonErrorReachesHandler_data();
    void testButtonErrorReachesHandler();
    void endOfSession_data();
    void endOfSession();
    void exitWritesOnlyAtDestruction();
    void notifyBoxes();
    void trayMenuEntries();
    void trayMenuDoesWhatItSays_data();
    void trayMenuDoesWhatItSays();
    void notificationWithoutBus_data();
    void notificationWithoutBus();
};

void TstWindowBinding::initTestCase() {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setApplicationDisplayName(QStringLiteral("Wanolog"));
}

void TstWindowBinding::cleanup() {
    CloseDialog::DestroyInstanceP();
}

// Each option has one control, but the seven no control shows: the two lists of echo
// services, the two record names, the metrics file and the two heartbeat URLs, which come
// from the file alone.
void TstWindowBinding::everyOptionHasItsControl() {
    QCOMPARE(int(Bindings().size()) + 7, FieldCount<WatchOptions>());
    MainFixture f;
    QSet<QString> controls;
    for (const TBinding& b : Bindings()) {
        QWidget* w = f.fm->findChild<QWidget*>(QLatin1String(b.sControl));
        QVERIFY2(w && Shown(w).isValid(), b.sControl);
        controls.insert(QLatin1String(b.sControl));
        int rows = 0;
        for (const TBinding& other : Bindings())
            rows += other.field == b.field ? 1 : 0;
        QVERIFY2(rows == 1, b.sControl);
    }
    QCOMPARE(controls.size(), Bindings().size());
}

void TstWindowBinding::controlAndOption_data() {
    QTest::addColumn<int>("binding");
    for (int i = 0; i < Bindings().size(); ++i)
        QTest::newRow(Bindings().at(i).sControl) << i;
}

// A change in the control reaches the engine at once, in that field alone and without a
// save; options set in the engine and bound to the controls show in the control.
void TstWindowBinding::controlAndOption() {
    QFETCH(int, binding);
    const TBinding& b = Bindings().at(binding);
    MainFixture f;
    MainWindow& fm = *f.fm;
    QWidget* w = fm.findChild<QWidget*>(QLatin1String(b.sControl));
    QVERIFY(w);
    QCOMPARE(Shown(w), Get(fm.engine->Options(), b.field));
    QVERIFY(Get(fm.engine->Options(), b.field) != b.value);

    WatchOptions expected = fm.engine->Options();
    Set(expected, b.field, b.value);
    Enter(w, b.value);
    QCOMPARE(Shown(w), b.value);
    QCOMPARE(fm.engine->Options(), expected);
    QVERIFY(!QFile::exists(f.IniPath()));

    WatchOptions given = fm.engine->Options();
    Set(given, b.field, b.back);
    fm.engine->SetOptions(given);
    fm.OptionsToControls(fm.engine->Options());
    QCOMPARE(Shown(w), b.back);
    QCOMPARE(fm.engine->Options(), given);
    QCOMPARE(fm.ControlsToOptions(), given);
}

void TstWindowBinding::spinRangesAreTheOptions_data() {
    QTest::addColumn<int>("binding");
    for (int i = 0; i < Bindings().size(); ++i)
        if (std::holds_alternative<int WatchOptions::*>(Bindings().at(i).field))
            QTest::newRow(Bindings().at(i).sControl) << i;
}

// The spin box offers exactly the range the options keep to.
void TstWindowBinding::spinRangesAreTheOptions() {
    QFETCH(int, binding);
    const TBinding& b = Bindings().at(binding);
    MainFixture f;
    const auto* u = f.fm->findChild<QSpinBox*>(QLatin1String(b.sControl));
    QVERIFY(u);
    WatchOptions low;
    Set(low, b.field, INT_MIN);
    WatchOptions high;
    Set(high, b.field, INT_MAX);
    QCOMPARE(u->minimum(), Get(low.Clamped(), b.field).toInt());
    QCOMPARE(u->maximum(), Get(high.Clamped(), b.field).toInt());
}

// Setting the controls from the engine's own options (as at start-up) changes them one by
// one: none of those changes may send the engine options only half set.
void TstWindowBinding::bindingSendsNoHalfMadeOptions() {
    MainFixture f;
    MainWindow& fm = *f.fm;
    WatchOptions given = fm.engine->Options();
    for (const TBinding& b : Bindings())
        Set(given, b.field, b.value);
    fm.engine->SetOptions(given);
    QList<WatchOptions> seen;
    OnEveryChange(fm, [&] { seen << fm.engine->Options(); });

    fm.OptionsToControls(fm.engine->Options());

    QCOMPARE(seen.size(), Bindings().size()); // every control changed once
    for (const WatchOptions& o : seen)
        QCOMPARE(o, given);
    QCOMPARE(fm.engine->Options(), given);
    QCOMPARE(fm.ControlsToOptions(), given);
}

// A new window shows what the file holds, and its engine keeps it.
void TstWindowBinding::optionsFromFileInControls() {
    const QByteArray ini = "[General]\r\nMinimize=0\r\n"
                           "[Check]\r\nCheckDaily=1\r\nCheckInterval=1\r\nCheckStartup=0\r\n"
                           "CheckDailyHour=21\r\nCheckDailyMinute=47\r\nCheckNetChange=0\r\n"
                           "CheckIntervalHou=13\r\nCheckIntervalMinute=38\r\n"
                           "ConfirmChange=0\r\nWatchIpv6=1\r\nIpv6PrefixLength=56\r\n"
                           "AskRouter=1\r\n"
                           "[Action]\r\nIpFixLimitDay=61\r\nIpFixLimitHour=72\r\n"
                           "IpFixLimitMinute=53\r\nIpFixLimitConfirm=1\r\nIpFixLimitExec=1\r\n"
                           "IpFixLimitExecLine=/opt/fix.sh\r\nIpFixLimitMessage=0\r\n"
                           "IpNewConfirm=1\r\nIpNewExec=1\r\nIpNewExecLine=/opt/new.sh\r\n"
                           "IpNewMessage=0\r\nClickExec=/opt/click.sh\r\n"
                           "IpNewNotify=1\r\nIpFixNotify=1\r\n"
                           "[IP]\r\nDummyTarget=192.0.2.53\r\nRouterSubnet=7\r\nHopMax=201\r\n"
                           "HopTimeout=7300\r\n";
    MainFixture f(ini);
    MainWindow& fm = *f.fm;
    WatchOptions expected;
    WatchState state;
    SettingsFile(f.IniPath()).Load(expected, state);
    expected.echoUrls = fm.engine->Options().echoUrls; // the fixture's closed ports
    expected.echoUrls6 = fm.engine->Options().echoUrls6;
    QCOMPARE(fm.engine->Options(), expected);
    QCOMPARE(fm.ControlsToOptions(), expected);
    for (const TBinding& b : Bindings()) {
        const QWidget* w = fm.findChild<QWidget*>(QLatin1String(b.sControl));
        QVERIFY(w);
        QCOMPARE(Shown(w), Get(expected, b.field));
        // Every control shows a value other than its design value.
        QVERIFY2(Shown(w) != Get(WatchOptions(), b.field), b.sControl);
    }
}

void TstWindowBinding::testButton() {
    MainFixture f(IniWith("IpAddress=203.0.113.7\r\n"));
    MainWindow& fm = *f.fm;
    QVERIFY(Find<QPushButton>(&fm, "btnTestLog")->isHidden());
    Enter(Find<QCheckBox>(&fm, "cbxIpNewExec"), true);
    Enter(Find<QLineEdit>(&fm, "edIpNewExec"), QStringLiteral("/opt/x/new.sh"));

    Find<QPushButton>(&fm, "btnTestLog")->click();

    QCOMPARE(Find<QListWidget>(&fm, "lbxHistory")->count(), 1);
    const HistoryRecord xHd = TopRecord(fm);
    QCOMPARE(xHd.kind, HistoryKind::NewAddress);
    QCOMPARE(xHd.cause, QStringLiteral("Test"));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^127\\.0\\.0\\.(0|[1-9][0-9]{0,2})$")).match(xHd.detail);
    QVERIFY2(m.hasMatch(), qPrintable(xHd.detail));
    QVERIFY(m.captured(1).toInt() <= 254);
    QCOMPARE(Find<QLineEdit>(&fm, "edIpAddress")->text(), xHd.detail);
    QCOMPARE(fm.engine->State().address, xHd.detail);
    QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=" + xHd.detail.toLatin1() + "\r\n"));
    QCOMPARE(FileLines(f.ReadFile(f.HistoryPath())),
             QList<QByteArray>{Find<QListWidget>(&fm, "lbxHistory")->item(0)->text().toLatin1()});

    // The popup with the address, flying out by itself 4 seconds after it opened.
    QCOMPARE(NewestPopupText(fm), QStringLiteral("New IP: ") + xHd.detail);
    QVERIFY(Find<QTimer>(&fm, "tmBlink")->isActive());
    IpPopup& fly = *fm.ipPopup();
    QCOMPARE(fly.FlyState(), fsFlyIn);
    QVERIFY(fly.FlyOut());
    for (int i = 0; i < 200 && fly.FlyState() == fsFlyIn; ++i)
        fly.tmFlyInTimer();
    QCOMPARE(fly.FlyState(), fsOpen);
    QVERIFY(fly.tmWaitForFlyOut->isActive());
    QCOMPARE(fly.tmWaitForFlyOut->interval(), 4000);

    // The line is opened by the desktop, in a normal window, with the event in its
    // environment.
    QCOMPARE(f.desktop.Targets(), QStringList{QStringLiteral("/opt/x/new.sh")});
    QCOMPARE(f.desktop.opened.first().second, ShowMode::Normal);
    const QProcessEnvironment env = f.desktop.openedExtra.value(0);
    QCOMPARE(env.value(QStringLiteral("WANOLOG_EVENT")), QStringLiteral("new"));
    QCOMPARE(env.value(QStringLiteral("WANOLOG_CHECK")), QStringLiteral("Test"));
    QCOMPARE(env.value(QStringLiteral("WANOLOG_ADDRESS")), xHd.detail);
    QCOMPARE(env.value(QStringLiteral("WANOLOG_PREVIOUS_ADDRESS")), QStringLiteral("203.0.113.7"));
}

void TstWindowBinding::testButtonErrorReachesHandler_data() {
    QTest::addColumn<QString>("failing"); // "settings" or "history": the file that fails
    QTest::addColumn<bool>("full");       // it cannot grow, else a folder takes its place
    QTest::newRow("settings path is a folder") << "settings" << false;
    QTest::newRow("history path is a folder") << "history" << false;
    QTest::newRow("settings file cannot grow") << "settings" << true;
}

// The test button's reaction fails on a file: the error goes to the list on the history
// page (the window is hidden: no error box) naming the file, above the record that was
// listed first, and the tray shows the error picture. A settings file that fails ends the
// reaction there; a history file that fails does not: the popup and the save go on.
void TstWindowBinding::testButtonErrorReachesHandler() {
    QFETCH(QString, failing);
    QFETCH(bool, full);
    QByteArray old = "[General]\r\nMinimize=1\r\nIpAddress=203.0.113.7\r\n"
                     "; a note of the user's\r\n[Action]\r\nClickExec=/opt/click.sh";
    old += QByteArray(400, 'x') + "\r\n";
    MainFixture f(old);
    MainWindow& fm = *f.fm;
    const QString path = failing == QLatin1String("settings") ? f.IniPath() : f.HistoryPath();
    if (full) {
        // Room for the history line, not for a copy of the settings file.
        FileSizeLimit limit(static_cast<rlim_t>(old.size() / 2));
        QVERIFY(limit.fOk);
        Find<QPushButton>(&fm, "btnTestLog")->click();
    } else {
        QVERIFY(!QFile::exists(path) || QFile::remove(path));
        QVERIFY(QDir().mkpath(path));
        Find<QPushButton>(&fm, "btnTestLog")->click();
    }

    const QStringList lines = fm.HistoryLinesF();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.value(0).startsWith(QStringLiteral("Error: ")), qPrintable(lines.value(0)));
    QVERIFY2(lines.value(0).contains(QDir::toNativeSeparators(path)), qPrintable(lines.value(0)));
    const HistoryRecord record = HistoryRecord::FromLine(lines.value(1));
    QCOMPARE(record.kind, HistoryKind::NewAddress);
    QCOMPARE(record.cause, QStringLiteral("Test"));
    QCOMPARE(Find<QTabWidget>(&fm, "pc")->currentWidget(), Find<QWidget>(&fm, "historyPage"));
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->Native()->icon().cacheKey(),
             fm.TrayPicture(false).cacheKey());
    QCOMPARE(Find<TrayIcon>(&fm, "xTray")->IconKey(), fm.TrayPicture(false).cacheKey());
    // The error stops the blink; no line is set up to run.
    QVERIFY(!Find<QTimer>(&fm, "tmBlink")->isActive());
    QVERIFY(f.desktop.opened.isEmpty());
    if (failing == QLatin1String("history")) {
        QVERIFY(fm.ipPopup()->FlyState() != fsClose);
        QCOMPARE(fm.ipPopup()->ItemCountF(), 1);
        QVERIFY(
            f.ReadFile(f.IniPath()).contains("\r\nIpAddress=" + record.detail.toLatin1() + "\r\n"));
    } else {
        // Nothing after the failed file: no popup.
        QVERIFY(!fm.ipPopup()->isVisible());
        QCOMPARE(fm.ipPopup()->FlyState(), fsClose);
    }

    if (full) {
        QCOMPARE(f.ReadFile(f.IniPath()), old);
        QCOMPARE(QDir(f.DataFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList({QStringLiteral("history.log"), QStringLiteral("wanolog.ini")}));
    } else {
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(QDir(path).removeRecursively()); // the window's end writes the settings
    }
}

void TstWindowBinding::endOfSession_data() {
    QTest::addColumn<bool>("query"); // the session manager's question, else the end itself
    QTest::addColumn<bool>("writable");
    QTest::newRow("query") << true << true;
    QTest::newRow("query, cannot write") << true << false;
    QTest::newRow("end") << false << true;
    QTest::newRow("end, cannot write") << false << false;
}

void TstWindowBinding::endOfSession() {
    QFETCH(bool, query);
    QFETCH(bool, writable);
    MainFixture fx;
    MainWindow& fm = *fx.fm;
    if (!writable)
        QVERIFY(QDir().mkpath(fx.IniPath()));
    Find<QCheckBox>(&fm, "cbxCheckInterval")->setChecked(true); // a change made in the window
    QSignalSpy closed(&fm, &MainWindow::Closed);
    ModalGuard guard;

    // As the program's entry calls them.
    if (query)
        RunGuarded([&] { fm.QueryEndSessionP(); });
    else
        RunGuarded([&] { fm.EndSessionP(); });

    if (writable) {
        QVERIFY(fx.ReadFile(fx.IniPath()).contains("\r\nCheckInterval=1\r\n"));
        QVERIFY(fm.HistoryLinesF().isEmpty());
    } else {
        const QString error = fm.HistoryLinesF().value(0);
        QVERIFY2(error.startsWith(QStringLiteral("Error: ")), qPrintable(error));
        QVERIFY2(error.contains(QDir::toNativeSeparators(fx.IniPath())), qPrintable(error));
    }
    // A query that could not save is not granted; the end itself always is.
    QCOMPARE(fm.CloseGranted(), !query || writable);
    QCOMPARE(closed.count(), query ? 0 : 1);

    if (query && writable) {
        // A close after the query is granted without the dialog.
        QVERIFY(fm.close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(CloseDialog::Instance() == nullptr);
    }
    QVERIFY(!guard.fSeen);
}

void TstWindowBinding::exitWritesOnlyAtDestruction() {
    MainFixture fx;
    MainWindow& fm = *fx.fm;
    Find<QCheckBox>(&fm, "cbxCheckDaily")->setChecked(true);
    QSignalSpy closed(&fm, &MainWindow::Closed);
    bool exitClicked = false;
    QTimer chooser;
    chooser.setInterval(20);
    connect(&chooser, &QTimer::timeout, [&] {
        CloseDialog* d = CloseDialog::Instance();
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

// "Desktop notification" beside "Confirm" for each event, unticked at first.
void TstWindowBinding::notifyBoxes() {
    MainFixture fx;
    MainWindow& fm = *fx.fm;
    for (const auto& [box, confirm] : {std::pair{Find<QCheckBox>(&fm, "cbxIpNewNotify"),
                                                 Find<QCheckBox>(&fm, "cbxIpNewConfirm")},
                                       std::pair{Find<QCheckBox>(&fm, "cbxIpFixNotify"),
                                                 Find<QCheckBox>(&fm, "cbxIpFixLimitConfirm")}}) {
        QCOMPARE(box->text(), QStringLiteral("Desktop notification"));
        QVERIFY(!box->isChecked());
        QCOMPARE(box->parentWidget(), Find<QWidget>(&fm, "actionPage"));
        QCOMPARE(box->y(), confirm->y());
        QVERIFY(box->x() >= confirm->x() + confirm->width());
        QVERIFY(box->x() + box->width() <= Find<QWidget>(&fm, "actionPage")->width());
    }
}

// The menu a D-Bus tray shows: four entries and a separator, in that order. Where the icon
// is no StatusNotifierItem (here: the offscreen platform, as on an XEmbed tray) Qt does not
// get it, so a right click stays the program's.
void TstWindowBinding::trayMenuEntries() {
    MainFixture fx;
    MainWindow& fm = *fx.fm;
    QVERIFY(fm.trayMenu);
    QStringList entries;
    for (const QAction* a : fm.trayMenu->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(entries, QStringList({"Show Wanolog", "Check now", "Open history", "-", "Exit"}));
    QVERIFY(!Find<TrayIcon>(&fm, "xTray")->MenuExported());
    QVERIFY(Find<TrayIcon>(&fm, "xTray")->Native()->contextMenu() == nullptr);
}

void TstWindowBinding::trayMenuDoesWhatItSays_data() {
    QTest::addColumn<QString>("entry");
    QTest::newRow("Show Wanolog") << "Show Wanolog";
    QTest::newRow("Check now") << "Check now";
    QTest::newRow("Open history") << "Open history";
    QTest::newRow("Exit") << "Exit";
}

// Each entry, chosen as the D-Bus menu chooses it (the action triggered), does its work
// from the event loop; "Exit" ends as "Exit" of the close dialog, with no dialog, and the
// settings are written at the end.
void TstWindowBinding::trayMenuDoesWhatItSays() {
    QFETCH(QString, entry);
    MainFixture fx;
    MainWindow& fm = *fx.fm;
    Find<QCheckBox>(&fm, "cbxCheckDaily")->setChecked(true); // a change made in the window
    QAction* action = nullptr;
    for (QAction* a : fm.trayMenu->actions())
        if (a->text() == entry)
            action = a;
    QVERIFY(action);
    QVERIFY(!fm.isVisible());
    QSignalSpy checks(fm.engine, &WatchEngine::CheckStarted);
    QSignalSpy closed(&fm, &MainWindow::Closed);
    ModalGuard guard;

    action->trigger();
    QVERIFY(!fm.isVisible() && checks.isEmpty() && fx.desktop.opened.isEmpty() && closed.isEmpty());
    QCoreApplication::processEvents();

    QCOMPARE(fm.isVisible(), entry == QLatin1String("Show Wanolog"));
    QCOMPARE(checks.size(), entry == QLatin1String("Check now") ? 1 : 0);
    if (!checks.isEmpty())
        QCOMPARE(checks.at(0).at(0).toString(), QStringLiteral("Manual check"));
    if (entry == QLatin1String("Open history")) {
        QCOMPARE(fx.desktop.Targets(), QStringList{fx.HistoryPath()});
        QCOMPARE(fx.desktop.opened.at(0).second, ShowMode::Maximized);
    } else {
        QVERIFY(fx.desktop.opened.isEmpty());
    }
    QCOMPARE(closed.size(), entry == QLatin1String("Exit") ? 1 : 0);
    QVERIFY(CloseDialog::Instance() == nullptr);
    QVERIFY(!guard.fSeen);
    fx.Destroy();
    QVERIFY(fx.ReadFile(fx.IniPath()).contains("\r\nCheckDaily=1\r\n"));
}

void TstWindowBinding::notificationWithoutBus_data() {
    QTest::addColumn<bool>("notify");
    QTest::newRow("box ticked") << true;
    QTest::newRow("box not ticked") << false;
}

// No session bus: a ticked box costs one line in the list and nothing else; the record,
// the popup and the line to run are as always. An unticked box tries nothing.
void TstWindowBinding::notificationWithoutBus() {
    QFETCH(bool, notify);
    // A bus address that leads nowhere: the program's session bus cannot connect.
    EnvGuard noBus("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=/nonexistent/wanolog-bus"));
    MainFixture f(IniWith("IpAddress=203.0.113.7\r\n"));
    MainWindow& fm = *f.fm;
    Enter(Find<QCheckBox>(&fm, "cbxIpNewNotify"), notify);
    Enter(Find<QCheckBox>(&fm, "cbxIpNewExec"), true);
    Enter(Find<QLineEdit>(&fm, "edIpNewExec"), QStringLiteral("/opt/x/new.sh"));

    Find<QPushButton>(&fm, "btnTestLog")->click();

    const QStringList lines = fm.HistoryLinesF();
    QCOMPARE(lines.size(), notify ? 2 : 1);
    if (notify)
        QCOMPARE(lines.at(0),
                 QStringLiteral("Desktop notification not shown: no D-Bus session bus"));
    const HistoryRecord record = HistoryRecord::FromLine(lines.last());
    QCOMPARE(record.kind, HistoryKind::NewAddress);
    QCOMPARE(NewestPopupText(fm), QStringLiteral("New IP: ") + record.detail);
    QVERIFY(fm.ipPopup()->FlyOut());
    QCOMPARE(f.desktop.Targets(), QStringList{QStringLiteral("/opt/x/new.sh")});
    QCOMPARE(FileLines(f.ReadFile(f.HistoryPath())), QList<QByteArray>{record.ToLine().toLatin1()});
    QVERIFY(Find<QTabWidget>(&fm, "pc")->currentWidget() != Find<QWidget>(&fm, "historyPage"));
    QVERIFY(!fm.xErrorBox);
}

QTEST_MAIN(TstWindowBinding)
#include "tst_windowbinding.moc"
