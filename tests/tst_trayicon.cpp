// The tray layer where no tray host runs: registration is not shown but stays with Qt for a
// host that turns up later, the record and the call log stay readable, and clicks arrive as
// the callback message's numbers.
#include "platform/desktop/TrayIcon.h"

#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using namespace wanolog;

namespace {

QIcon SolidIconF(Qt::GlobalColor color) {
    QPixmap pm(16, 16);
    pm.fill(color);
    return QIcon(pm);
}

// What a reader of the tooltip sees: Qt's tooltip label renders text that looks like markup.
QString ShownTipF(const QString& sent) {
    if (!Qt::mightBeRichText(sent))
        return sent;
    QTextDocument doc;
    doc.setHtml(sent);
    return doc.toPlainText();
}

} // namespace

class TestTrayIcon : public QObject {
    Q_OBJECT
private slots:
    void callsRecordedInOrder();
    void modifyBeforeAdd();
    void activationReachesOnMessage_data();
    void activationReachesOnMessage();
    void simulatedMessageIsQueued();
    void tipCut_data();
    void tipCut();
    void nativeTipShowsPlainText_data();
    void nativeTipShowsPlainText();
    void callLogKeepsTheNewest();
    void lateHostShowsTheIcon();
};

void TestTrayIcon::callsRecordedInOrder() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TrayIcon tray;
    const QIcon ok = SolidIconF(Qt::blue);
    const QIcon error = SolidIconF(Qt::red);

    TNotifyIconData nid;
    nid.hIcon = ok; // no key given: the icon's own cache key stands for it
    QVERIFY(!tray.Shell_NotifyIconP(NIM_ADD, nid));
    // Registered with Qt all the same, so it turns up with a tray host; not shown yet.
    QVERIFY(tray.Registered());
    QVERIFY(!tray.Shown());
    QCOMPARE(tray.IconKey(), ok.cacheKey());
    QCOMPARE(tray.Tip(), QString());

    nid.hIcon = error;
    nid.iIconKey = 2;
    nid.szTip = QStringLiteral("Wanolog");
    QVERIFY(!tray.Shell_NotifyIconP(NIM_MODIFY, nid));
    QVERIFY(!tray.Shell_NotifyIconP(NIM_DELETE, TNotifyIconData{}));

    const QList<TrayIcon::Call>& calls = tray.Calls();
    QCOMPARE(calls.size(), 3);
    QCOMPARE(calls[0].op, NIM_ADD);
    QCOMPARE(calls[0].iconKey, ok.cacheKey());
    QCOMPARE(calls[0].tip, QString());
    QCOMPARE(calls[1].op, NIM_MODIFY);
    QCOMPARE(calls[1].iconKey, qint64(2));
    QCOMPARE(calls[1].tip, QStringLiteral("Wanolog"));
    QCOMPARE(calls[2].op, NIM_DELETE);
    QCOMPARE(calls[2].iconKey, qint64(0));

    // Delete carries no picture or tip: the last ones sent stay.
    QCOMPARE(tray.IconKey(), qint64(2));
    QCOMPARE(tray.Tip(), QStringLiteral("Wanolog"));
    QCOMPARE(tray.Native()->icon().cacheKey(), error.cacheKey());
    QCOMPARE(tray.Native()->toolTip(), QStringLiteral("Wanolog"));
    QVERIFY(!tray.Native()->isVisible());
    // No menu of its own: the right click belongs to the program.
    QVERIFY(tray.Native()->contextMenu() == nullptr);

    tray.ClearCalls();
    QVERIFY(tray.Calls().isEmpty());
}

void TestTrayIcon::modifyBeforeAdd() {
    TrayIcon tray;
    TNotifyIconData nid;
    nid.iIconKey = 7;
    nid.szTip = QStringLiteral("WAN IP is [203.0.113.7] for 0min");
    QVERIFY(!tray.Shell_NotifyIconP(NIM_MODIFY, nid));
    QVERIFY(!tray.Registered());
    QCOMPARE(tray.Calls().size(), 1);
    QCOMPARE(tray.Calls()[0].op, NIM_MODIFY);
    QCOMPARE(tray.Calls()[0].iconKey, qint64(7));
    QCOMPARE(tray.IconKey(), qint64(7));
    QCOMPARE(tray.Tip(), nid.szTip);
}

void TestTrayIcon::activationReachesOnMessage_data() {
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("right click") << QSystemTrayIcon::Context << QList<int>{WM_RBUTTONDOWN};
    QTest::newRow("left click") << QSystemTrayIcon::Trigger << QList<int>{WM_LBUTTONDOWN};
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << QList<int>{WM_LBUTTONDBLCLK};
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << QList<int>{519};
    QTest::newRow("unknown") << QSystemTrayIcon::Unknown << QList<int>{};
}

void TestTrayIcon::activationReachesOnMessage() {
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(QList<int>, expected);
    TrayIcon tray;
    QList<int> got;
    tray.OnMessage = [&got](int lParam) { got << lParam; };
    emit tray.Native()->activated(reason);
    QVERIFY(got.isEmpty()); // not from inside Qt's own event handling
    QCoreApplication::processEvents();
    QCOMPARE(got, expected);
}

void TestTrayIcon::simulatedMessageIsQueued() {
    TrayIcon tray;
    QList<int> got;
    tray.OnMessage = [&got](int lParam) { got << lParam; };
    tray.SimulateMessageP(WM_RBUTTONDOWN);
    tray.SimulateMessageP(WM_LBUTTONDOWN);
    tray.SimulateMessageP(514); // a button release: delivered, the handler decides
    QVERIFY(got.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(got, (QList<int>{WM_RBUTTONDOWN, WM_LBUTTONDOWN, 514}));

    // Without a handler a message is dropped quietly.
    tray.OnMessage = nullptr;
    tray.SimulateMessageP(WM_RBUTTONDOWN);
    QCoreApplication::processEvents();
    QCOMPARE(got.size(), 3);
}

void TestTrayIcon::tipCut_data() {
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("kept");
    const QString s127(127, QLatin1Char('a'));
    QTest::newRow("126") << QString(126, QLatin1Char('b')) << QString(126, QLatin1Char('b'));
    QTest::newRow("127") << s127 << s127;
    QTest::newRow("128") << s127 + QLatin1Char('c') << s127;
    QTest::newRow("300") << QString(300, QLatin1Char('d')) << QString(127, QLatin1Char('d'));
    // A pair that would be split at the cut goes entirely.
    const QString pair = QString::fromUtf8("\xF0\x9F\x8C\x90"); // the globe emoji, two units
    QTest::newRow("pair at the cut")
        << QString(126, QLatin1Char('e')) + pair << QString(126, QLatin1Char('e'));
    QTest::newRow("pair before the cut")
        << QString(125, QLatin1Char('f')) + pair + "gg" << QString(125, QLatin1Char('f')) + pair;
}

void TestTrayIcon::tipCut() {
    QFETCH(QString, tip);
    QFETCH(QString, kept);
    TrayIcon tray;
    TNotifyIconData nid;
    nid.szTip = tip;
    tray.Shell_NotifyIconP(NIM_ADD, nid);
    QCOMPARE(tray.Tip(), kept);
    tray.Shell_NotifyIconP(NIM_MODIFY, nid);
    QCOMPARE(tray.Calls().size(), 2);
    QCOMPARE(tray.Calls()[0].tip, kept);
    QCOMPARE(tray.Calls()[1].tip, kept);
    QCOMPARE(tray.Native()->toolTip(), kept);
}

void TestTrayIcon::nativeTipShowsPlainText_data() {
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("looksLikeMarkup");
    QTest::newRow("status line") << "WAN IP is [203.0.113.7] for 0min" << false;
    QTest::newRow("title") << "Wanolog" << false;
    QTest::newRow("ampersand") << "a & b" << false;
    QTest::newRow("comparison") << "1 < 2 > 0" << false;
    QTest::newRow("bold tag") << "WAN IP is [<b>x</b>] for 0min" << true;
    QTest::newRow("entity") << "WAN IP is [a &lt; b] for 0min" << true;
    QTest::newRow("doctype") << "<!DOCTYPE html><p>hi" << true;
    QTest::newRow("tag and blanks") << "  <i>x</i>  &amp;  y" << true;
}

void TestTrayIcon::nativeTipShowsPlainText() {
    QFETCH(QString, tip);
    QFETCH(bool, looksLikeMarkup);
    // The row really tests something: unconverted, the tooltip would show something else.
    QCOMPARE(ShownTipF(tip) != tip, looksLikeMarkup);
    QCOMPARE(ShownTipF(TrayIcon::NativeTipF(tip, true)), tip);
    QCOMPARE(TrayIcon::NativeTipF(tip, false), tip);
}

void TestTrayIcon::callLogKeepsTheNewest() {
    TrayIcon tray;
    TNotifyIconData nid;
    for (int i = 1; i <= TrayIcon::kCallsMax + 5; ++i) {
        nid.iIconKey = i;
        tray.Shell_NotifyIconP(NIM_MODIFY, nid);
    }
    QCOMPARE(tray.Calls().size(), TrayIcon::kCallsMax);
    QCOMPARE(tray.Calls().first().iconKey, qint64(6));
    QCOMPARE(tray.Calls().last().iconKey, qint64(TrayIcon::kCallsMax + 5));
}

void TestTrayIcon::lateHostShowsTheIcon() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TrayIcon tray;
    QList<bool> changes;
    tray.OnShownChanged = [&](bool shown) { changes << shown; };
    TNotifyIconData nid;
    nid.hIcon = SolidIconF(Qt::blue);
    QVERIFY(!tray.Shell_NotifyIconP(NIM_ADD, nid));
    QVERIFY(tray.Registered());
    QVERIFY(!tray.Shown());
    QVERIFY(changes.isEmpty());

    bool host = false;
    tray.SetHostSourceP([&] { return host; });
    QVERIFY(changes.isEmpty()); // nothing changed
    host = true;
    tray.HostChangedP();
    QVERIFY(tray.Shown());
    QCOMPARE(changes, QList<bool>{true});
    QVERIFY(tray.Shell_NotifyIconP(NIM_MODIFY, nid));
    tray.HostChangedP(); // the same host announced again
    QCOMPARE(changes, QList<bool>{true});

    host = false; // the panel went away
    tray.HostChangedP();
    QVERIFY(!tray.Shown());
    QCOMPARE(changes, (QList<bool>{true, false}));
    QVERIFY(!tray.Shell_NotifyIconP(NIM_MODIFY, nid));

    host = true;
    tray.HostChangedP();
    QVERIFY(tray.Shell_NotifyIconP(NIM_DELETE, nid));
    QVERIFY(!tray.Native()->isVisible());
    // Once removed, hosts coming and going show nothing and tell nothing.
    host = false;
    tray.HostChangedP();
    host = true;
    tray.HostChangedP();
    QVERIFY(!tray.Shown());
    QCOMPARE(changes, (QList<bool>{true, false, true}));
}

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
