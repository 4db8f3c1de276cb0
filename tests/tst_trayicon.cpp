// The tray layer where no tray host runs: registration is not shown but stays with Qt for a
// host that turns up later, picture, tooltip and the call log stay readable, and clicks
// arrive from the event loop.
#include "platform/desktop/TrayIcon.h"

#include <QMenu>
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
    void eachChangeKeepsTheOther();
    void secondShowChangesNothing();
    void changesBeforeShow();
    void activationReachesOnClicked_data();
    void activationReachesOnClicked();
    void simulatedClickIsQueued();
    void tipCut_data();
    void tipCut();
    void nativeTipShowsPlainText_data();
    void nativeTipShowsPlainText();
    void callLogKeepsTheNewest();
    void lateHostShowsTheIcon();
    void menuNotGivenToAnXEmbedIcon_data();
    void menuNotGivenToAnXEmbedIcon();
};

void TestTrayIcon::callsRecordedInOrder() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TrayIcon tray;
    const QIcon ok = SolidIconF(Qt::blue);
    const QIcon error = SolidIconF(Qt::red);

    // No key given: the picture's own cache key stands for it.
    QVERIFY(!tray.Show(ok, QString()));
    // Registered with Qt all the same, so it turns up with a tray host; not shown yet.
    QVERIFY(tray.Registered());
    QVERIFY(!tray.Shown());
    QCOMPARE(tray.IconKey(), ok.cacheKey());
    QCOMPARE(tray.Tip(), QString());

    QVERIFY(!tray.SetPicture(error, 2));
    QVERIFY(!tray.SetToolTip(QStringLiteral("Wanolog")));
    QVERIFY(!tray.Remove());

    using Change = TrayIcon::Change;
    const QList<TrayIcon::Call>& calls = tray.Calls();
    QCOMPARE(calls.size(), 4);
    QCOMPARE(calls[0].change, Change::Show);
    QCOMPARE(calls[0].pictureKey, ok.cacheKey());
    QCOMPARE(calls[0].tip, QString());
    QCOMPARE(calls[1].change, Change::Picture);
    QCOMPARE(calls[1].pictureKey, qint64(2));
    QCOMPARE(calls[1].tip, QString());
    QCOMPARE(calls[2].change, Change::ToolTip);
    QCOMPARE(calls[2].pictureKey, qint64(2));
    QCOMPARE(calls[2].tip, QStringLiteral("Wanolog"));
    QCOMPARE(calls[3].change, Change::Remove);

    // Remove carries no picture or tip: the last ones sent stay.
    QCOMPARE(calls[3].pictureKey, qint64(2));
    QCOMPARE(calls[3].tip, QStringLiteral("Wanolog"));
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

void TestTrayIcon::eachChangeKeepsTheOther() {
    TrayIcon tray;
    tray.SetHostSource([] { return true; });
    const QIcon ok = SolidIconF(Qt::blue);
    const QIcon error = SolidIconF(Qt::red);
    QVERIFY(tray.Show(ok, QStringLiteral("first")));

    QVERIFY(tray.SetPicture(error));
    QCOMPARE(tray.Native()->icon().cacheKey(), error.cacheKey());
    QCOMPARE(tray.Native()->toolTip(), QStringLiteral("first"));
    QCOMPARE(tray.Tip(), QStringLiteral("first"));

    QVERIFY(tray.SetToolTip(QStringLiteral("second")));
    QCOMPARE(tray.Native()->toolTip(), QStringLiteral("second"));
    QCOMPARE(tray.Native()->icon().cacheKey(), error.cacheKey());
    QCOMPARE(tray.IconKey(), error.cacheKey());
}

void TestTrayIcon::secondShowChangesNothing() {
    TrayIcon tray;
    tray.SetHostSource([] { return true; });
    const QIcon ok = SolidIconF(Qt::blue);
    const QIcon error = SolidIconF(Qt::red);
    QVERIFY(tray.Show(ok, QStringLiteral("first")));
    QVERIFY(tray.Shown());

    QVERIFY(!tray.Show(error, QStringLiteral("second"), 9));
    QVERIFY(tray.Shown());
    QCOMPARE(tray.IconKey(), ok.cacheKey());
    QCOMPARE(tray.Tip(), QStringLiteral("first"));
    QCOMPARE(tray.Native()->icon().cacheKey(), ok.cacheKey());
    QCOMPARE(tray.Native()->toolTip(), QStringLiteral("first"));
    // Recorded all the same, with what the icon still has.
    QCOMPARE(tray.Calls().size(), 2);
    QCOMPARE(tray.Calls()[1].change, TrayIcon::Change::Show);
    QCOMPARE(tray.Calls()[1].pictureKey, ok.cacheKey());
    QCOMPARE(tray.Calls()[1].tip, QStringLiteral("first"));
}

void TestTrayIcon::changesBeforeShow() {
    TrayIcon tray;
    const QString tip = QStringLiteral("WAN IP is [203.0.113.7] for 0min");
    QVERIFY(!tray.SetPicture(QIcon(), 7));
    QVERIFY(!tray.SetToolTip(tip));
    QVERIFY(!tray.Registered());
    QCOMPARE(tray.Calls().size(), 2);
    QCOMPARE(tray.Calls()[0].change, TrayIcon::Change::Picture);
    QCOMPARE(tray.Calls()[0].pictureKey, qint64(7));
    QCOMPARE(tray.Calls()[1].change, TrayIcon::Change::ToolTip);
    QCOMPARE(tray.Calls()[1].pictureKey, qint64(7));
    QCOMPARE(tray.IconKey(), qint64(7));
    QCOMPARE(tray.Tip(), tip);
}

void TestTrayIcon::activationReachesOnClicked_data() {
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<QList<TrayClick>>("expected");
    QTest::newRow("right click") << QSystemTrayIcon::Context << QList<TrayClick>{TrayClick::Right};
    QTest::newRow("left click") << QSystemTrayIcon::Trigger << QList<TrayClick>{TrayClick::Left};
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick
                                  << QList<TrayClick>{TrayClick::Double};
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick
                                  << QList<TrayClick>{TrayClick::Middle};
    QTest::newRow("unknown") << QSystemTrayIcon::Unknown << QList<TrayClick>{};
}

void TestTrayIcon::activationReachesOnClicked() {
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(QList<TrayClick>, expected);
    TrayIcon tray;
    QList<TrayClick> got;
    tray.OnClicked = [&got](TrayClick click) { got << click; };
    emit tray.Native()->activated(reason);
    QVERIFY(got.isEmpty()); // not from inside Qt's own event handling
    QCoreApplication::processEvents();
    QCOMPARE(got, expected);
}

void TestTrayIcon::simulatedClickIsQueued() {
    TrayIcon tray;
    QList<TrayClick> got;
    tray.OnClicked = [&got](TrayClick click) { got << click; };
    tray.SimulateClick(TrayClick::Right);
    tray.SimulateClick(TrayClick::Left);
    tray.SimulateClick(TrayClick::Middle); // one the window ignores: delivered, the handler decides
    QVERIFY(got.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(got, (QList<TrayClick>{TrayClick::Right, TrayClick::Left, TrayClick::Middle}));

    // Without a handler a click is dropped quietly.
    tray.OnClicked = nullptr;
    tray.SimulateClick(TrayClick::Right);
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
    tray.Show(QIcon(), tip);
    QCOMPARE(tray.Tip(), kept);
    tray.SetToolTip(tip);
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
    QCOMPARE(ShownTipF(TrayIcon::NativeTip(tip, true)), tip);
    QCOMPARE(TrayIcon::NativeTip(tip, false), tip);
}

void TestTrayIcon::callLogKeepsTheNewest() {
    TrayIcon tray;
    for (int i = 1; i <= TrayIcon::kCallsMax + 5; ++i)
        tray.SetPicture(QIcon(), i);
    QCOMPARE(tray.Calls().size(), TrayIcon::kCallsMax);
    QCOMPARE(tray.Calls().first().pictureKey, qint64(6));
    QCOMPARE(tray.Calls().last().pictureKey, qint64(TrayIcon::kCallsMax + 5));
}

void TestTrayIcon::lateHostShowsTheIcon() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TrayIcon tray;
    QList<bool> changes;
    tray.OnShownChanged = [&](bool shown) { changes << shown; };
    const QIcon picture = SolidIconF(Qt::blue);
    QVERIFY(!tray.Show(picture, QString()));
    QVERIFY(tray.Registered());
    QVERIFY(!tray.Shown());
    QVERIFY(changes.isEmpty());

    bool host = false;
    tray.SetHostSource([&] { return host; });
    QVERIFY(changes.isEmpty()); // nothing changed
    host = true;
    tray.HostChanged();
    QVERIFY(tray.Shown());
    QCOMPARE(changes, QList<bool>{true});
    QVERIFY(tray.SetPicture(picture));
    QVERIFY(tray.SetToolTip(QStringLiteral("Wanolog")));
    tray.HostChanged(); // the same host announced again
    QCOMPARE(changes, QList<bool>{true});

    host = false; // the panel went away
    tray.HostChanged();
    QVERIFY(!tray.Shown());
    QCOMPARE(changes, (QList<bool>{true, false}));
    QVERIFY(!tray.SetPicture(picture));
    QVERIFY(!tray.SetToolTip(QStringLiteral("Wanolog")));

    host = true;
    tray.HostChanged();
    QVERIFY(tray.Remove());
    QVERIFY(!tray.Native()->isVisible());
    // Once removed, hosts coming and going show nothing and tell nothing.
    host = false;
    tray.HostChanged();
    host = true;
    tray.HostChanged();
    QVERIFY(!tray.Shown());
    QCOMPARE(changes, (QList<bool>{true, false, true}));
}

void TestTrayIcon::menuNotGivenToAnXEmbedIcon_data() {
    QTest::addColumn<bool>("shownFirst");
    QTest::addColumn<bool>("host");
    QTest::newRow("before Show") << false << false;
    QTest::newRow("shown, no host") << true << false;
    QTest::newRow("shown in a host") << true << true;
}

// Qt makes no D-Bus item here (the offscreen platform has no platform tray icon, as X11
// without a StatusNotifierItem host): the menu stays the program's, Qt gets no context
// menu it would pop up, and a right click still reaches the program.
void TestTrayIcon::menuNotGivenToAnXEmbedIcon() {
    QFETCH(bool, shownFirst);
    QFETCH(bool, host);
    TrayIcon tray;
    tray.SetHostSource([host] { return host; });
    QMenu menu;
    menu.addAction(QStringLiteral("Show Wanolog"));
    if (shownFirst)
        tray.Show(SolidIconF(Qt::blue), QString());
    tray.SetMenu(&menu);
    QVERIFY(!tray.MenuExported());
    QVERIFY(tray.Native()->contextMenu() == nullptr);
    if (!shownFirst)
        tray.Show(SolidIconF(Qt::blue), QString());
    QVERIFY(tray.Native()->contextMenu() == nullptr);

    QList<TrayClick> clicks;
    tray.OnClicked = [&](TrayClick click) { clicks << click; };
    emit tray.Native()->activated(QSystemTrayIcon::Context);
    QTRY_COMPARE(clicks, QList<TrayClick>{TrayClick::Right});
}

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
