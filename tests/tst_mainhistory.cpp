// The main window's history: the capped list, the log file it appends to, the start-up
// load of the file's tail and the popup primed from it.
#include "history/HistoryData.h"
#include "platform/core/FetchClient.h"
#include "popup/IpPopup.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainFixture.h"
#include "support/NestedBoxes.h"
#include "util/Errors.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

using namespace wanolog;
using namespace wanolog::test;

namespace {

QString Line(int i, int kind = 1) {
    return HistoryRecord::Create(static_cast<HistoryKind>(kind),
                                 DayCountOf(MainFixture::At(2026, 1, 1 + i % 28, i % 24, i % 60)),
                                 QStringLiteral("203.0.113.%1").arg(i % 255),
                                 QStringLiteral("Check by interval"))
        .ToLine();
}

QByteArray FileOf(const QStringList& lines) {
    QByteArray b;
    for (const QString& l : lines)
        b += l.toLocal8Bit() + "\r\n";
    return b;
}

} // namespace

class TestMainHistory : public QObject {
    Q_OBJECT

private slots:

    void listCap_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("oldestDropped");
        QTest::newRow("5999 plus one removes nothing") << 5999 << 6000 << false;
        QTest::newRow("6000 plus one removes the oldest") << 6000 << 6000 << true;
    }
    void listCap() {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, oldestDropped);
        MainFixture f;
        QStringList lines;
        for (int i = before - 1; i >= 0; --i)
            lines << QStringLiteral("line %1").arg(i);
        Find<QListWidget>(f.fm, "lbxHistory")
            ->addItems(lines); // index 0 = "line <before-1>", the newest
        f.fm->HistoryPrependP(QStringLiteral("newest"));
        QCOMPARE(Find<QListWidget>(f.fm, "lbxHistory")->count(), after);
        QCOMPARE(Find<QListWidget>(f.fm, "lbxHistory")->item(0)->text(), QStringLiteral("newest"));
        const QString oldest = Find<QListWidget>(f.fm, "lbxHistory")
                                   ->item(Find<QListWidget>(f.fm, "lbxHistory")->count() - 1)
                                   ->text();
        QCOMPARE(oldest, oldestDropped ? QStringLiteral("line 1") : QStringLiteral("line 0"));
    }

    // The records of two real events: interval checks answered by an echo service of our own.
    void recordGoesToListThenFile() {
        LoopbackHttpServer server;
        QVERIFY(server.isListening());
        server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
        MainFixture f("[General]\r\nIpEchoUrl=" + server.url(QStringLiteral("/ip")).toLatin1() +
                          "\r\n[Check]\r\nCheckInterval=1\r\n",
                      MainFixture::At(2019, 3, 5, 14, 7, 9));
        f.fm->engine->Tick(); // never checked before: the interval is due
        QVERIFY(f.fm->engine->CheckRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!f.fm->engine->CheckRunning(), 10000);
        QCOMPARE(Find<QListWidget>(f.fm, "lbxHistory")->item(0)->text(),
                 QStringLiteral("20190305140709;1;203.0.113.7;Check by interval"));
        QCOMPARE(f.ReadFile(f.HistoryPath()),
                 QByteArray("20190305140709;1;203.0.113.7;Check by interval\r\n"));
        // Plain lines are for the list alone.
        f.fm->HistoryPrependP(QStringLiteral("Error: something"));
        // The same address a minute past the limit of four days.
        QTRY_VERIFY_WITH_TIMEOUT(!f.fm->engine->Probe().Client().Busy(), 10000);
        f.clock.Set(MainFixture::At(2019, 3, 9, 14, 8, 9));
        f.fm->engine->Tick();
        QVERIFY(f.fm->engine->CheckRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!f.fm->engine->CheckRunning(), 10000);
        QCOMPARE(server.requestCount(QStringLiteral("/ip")), 2);
        QCOMPARE(f.fm->HistoryLinesF(),
                 QStringList({QStringLiteral("20190305140709;2;96h1m;Check by interval"),
                              QStringLiteral("Error: something"),
                              QStringLiteral("20190305140709;1;203.0.113.7;Check by interval")}));
        QCOMPARE(f.ReadFile(f.HistoryPath()),
                 QByteArray("20190305140709;1;203.0.113.7;Check by interval\r\n"
                            "20190305140709;2;96h1m;Check by interval\r\n"));
    }

    // history.log cannot be written: the event goes on (the list line, the popup, the
    // settings), and the error comes above its line once; a second event in a row adds only
    // its line, and after a record that could be written the next failure is told again.
    void unwritableLogKeepsTheEvent() {
        MainFixture f;
        MainWindow& fm = *f.fm;
        QVERIFY(!fm.isVisible());                // the error goes to the list, not into a box
        QVERIFY(QDir().mkpath(f.HistoryPath())); // a folder where the file should be
        auto errors = [&] {
            return fm.HistoryLinesF().filter(QRegularExpression(QStringLiteral("^Error: ")));
        };

        fm.engine->SimulateNewAddress(QStringLiteral("1.2.3.4"));
        QStringList lines = fm.HistoryLinesF();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Error: Cannot write history file ") +
                                     f.HistoryPath() + QStringLiteral(": ")),
                 qPrintable(lines[0]));
        const HistoryRecord shown = HistoryRecord::FromLine(lines[1]);
        QCOMPARE(shown.kind, HistoryKind::NewAddress);
        QCOMPARE(shown.detail, QStringLiteral("1.2.3.4"));
        QCOMPARE(shown.cause, QStringLiteral("Test"));
        QCOMPARE(fm.ipPopup()->ItemCountF(), 1);
        QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=1.2.3.4\r\n"));
        QCOMPARE(Find<TrayIcon>(&fm, "xTray")->IconKey(), fm.TrayPicture(false).cacheKey());

        fm.engine->SimulateNewAddress(QStringLiteral("1.2.3.5"));
        QCOMPARE(fm.HistoryLinesF().size(), 3);
        QCOMPARE(errors().size(), 1);
        QCOMPARE(fm.ipPopup()->ItemCountF(), 2);
        QVERIFY(f.ReadFile(f.IniPath()).contains("\r\nIpAddress=1.2.3.5\r\n"));

        QVERIFY(QDir().rmdir(f.HistoryPath()));
        fm.engine->SimulateNewAddress(QStringLiteral("1.2.3.6"));
        QCOMPARE(errors().size(), 1);
        QVERIFY(f.ReadFile(f.HistoryPath()).contains(";1;1.2.3.6;Test\r\n"));
        QVERIFY(QFile::remove(f.HistoryPath()));
        QVERIFY(QDir().mkpath(f.HistoryPath()));
        fm.engine->SimulateNewAddress(QStringLiteral("1.2.3.7"));
        QCOMPARE(errors().size(), 2);
        QVERIFY(
            fm.HistoryLinesF()[0].startsWith(QStringLiteral("Error: Cannot write history file ")));
        QCOMPARE(HistoryRecord::FromLine(fm.HistoryLinesF()[1]).detail, QStringLiteral("1.2.3.7"));
    }

    void startupLoadPrimesThePopup_data() {
        QTest::addColumn<int>("lines");
        QTest::newRow("none") << 0;
        QTest::newRow("three") << 3;
        QTest::newRow("five") << 5;
        QTest::newRow("eight") << 8;
    }
    void startupLoadPrimesThePopup() {
        QFETCH(int, lines);
        QStringList file;
        for (int i = 0; i < lines; ++i)
            file << Line(i);
        MainFixture f;
        if (lines > 0)
            f.WriteFile(f.HistoryPath(), FileOf(file));
        f.fm->HistoryLoadP();
        // Newest first in the list.
        QStringList expected = file;
        std::reverse(expected.begin(), expected.end());
        QCOMPARE(f.fm->HistoryLinesF(), expected);
        // Up to five newest go to the popup, oldest of them first, and it stays hidden.
        IpPopup* fly = f.fm->ipPopup();
        const int primed = std::min(lines, 5);
        QCOMPARE(fly->ItemCountF(), primed);
        for (int i = 0; i < primed; ++i) {
            const auto* o = dynamic_cast<const IpPopupOptions*>(fly->ItemF(i));
            QVERIFY(o);
            QCOMPARE(o->xHd.ToLine(), file.at(lines - primed + i));
        }
        QVERIFY(!fly->isVisible());
        QCOMPARE(fly->FlyState(), fsClose);
    }

    // One bad stamp among the newest lines is reported and skipped; the other four newest
    // records reach the popup whole, and start-up goes on.
    void badStampDoesNotCostTheStartupCheck() {
        QStringList file = {Line(1), Line(2), QStringLiteral("20190230120000;1;9.9.9.9;Test"),
                            Line(3)};
        MainFixture f;
        f.WriteFile(f.HistoryPath(), FileOf(file));
        f.fm->hide();
        f.fm->tmInitTimer(); // StartupP
        QVERIFY(Find<QListWidget>(f.fm, "lbxHistory")
                    ->item(0)
                    ->text()
                    .startsWith(QStringLiteral("Error: ")));
        QVERIFY(Find<QListWidget>(f.fm, "lbxHistory")
                    ->item(0)
                    ->text()
                    .contains(QStringLiteral("date")));
        IpPopup* fly = f.fm->ipPopup();
        QStringList primed;
        for (int i = 0; i < fly->ItemCountF(); ++i)
            primed << dynamic_cast<const IpPopupOptions&>(*fly->ItemF(i)).xHd.ToLine();
        QCOMPARE(primed,
                 (QStringList{QStringLiteral("20260102010100;1;203.0.113.1;Check by interval"),
                              QStringLiteral("20260103020200;1;203.0.113.2;Check by interval"),
                              QStringLiteral("20260104030300;1;203.0.113.3;Check by interval")}));
        QVERIFY(f.fm->engine->Schedule().startupCheckPending);
        QCOMPARE(f.fm->engine->CheckCauseText(), QStringLiteral("Startup check"));
        QVERIFY(f.fm->engine->CheckRunning());
        QVERIFY(Find<QTimer>(f.fm, "tmMini")->isActive());
        QCOMPARE(Find<QTimer>(f.fm, "tmMini")->interval(), 15000);
    }

    // With the window on the screen, bad lines at start-up give one error box, and the
    // start-up check is not held up behind it.
    void badLinesShowOneBoxAndTheCheckGoesOn() {
        QStringList file = {QStringLiteral("20190230120000;1;9.9.9.9;Test"), Line(1),
                            QStringLiteral("20191332000000;1;9.9.9.9;Test"),
                            QStringLiteral("20190101250000;1;9.9.9.9;Test")};
        MainFixture f;
        f.WriteFile(f.HistoryPath(), FileOf(file));
        f.fm->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.fm.get()));
        NestedBoxes nested;
        f.fm->tmInitTimer(); // StartupP
        QCOMPARE(nested.Seen(), 0);
        // The check started before anyone answered the box.
        QVERIFY(f.fm->engine->CheckRunning());
        QCOMPARE(f.fm->engine->CheckCauseText(), QStringLiteral("Startup check"));
        QVERIFY(f.fm->xErrorBox);
        QVERIFY(f.fm->xErrorBox->isVisible());
        int boxes = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            boxes += qobject_cast<QMessageBox*>(w) && w->isVisible();
        QCOMPARE(boxes, 1);
        // Every bad line is in the list all the same.
        int errors = 0;
        for (const QString& l : f.fm->HistoryLinesF())
            errors += l.startsWith(QStringLiteral("Error: "));
        QCOMPARE(errors, 3);
        QCOMPARE(f.fm->ipPopup()->ItemCountF(), 1);
    }

    void tailWindowOfABigFile() {
        // 2000 records of exactly 48 characters and CR LF. The last 10240 bytes are read:
        // the last 40 bytes of record 1795 and 204 whole records. The cut record is dropped
        // up to its CR; the LF left over is an empty oldest row.
        QStringList file;
        for (int i = 0; i < 2000; ++i)
            file << QString::asprintf("202601%02d%02d%02d00;1;203.0.113.1%02d;Check by interval",
                                      1 + i % 28, i % 24, i % 60, i % 100);
        QCOMPARE(file.at(1795), QStringLiteral("20260104195500;1;203.0.113.195;Check by interval"));
        MainFixture f;
        f.WriteFile(f.HistoryPath(), FileOf(file));
        f.fm->HistoryLoadP();
        const QStringList shown = f.fm->HistoryLinesF();
        QStringList expected;
        for (int i = 1999; i >= 1796; --i)
            expected << file.at(i);
        expected << QString();
        QCOMPARE(shown.size(), 205);
        QCOMPARE(shown, expected);
    }

    void doubleClickOpensTheLogMaximized() {
        MainFixture f;
        f.fm->lbxHistoryDblClick();
        QCOMPARE(f.desktop.opened.size(), 1);
        QCOMPARE(f.desktop.opened[0].first, f.HistoryPath());
        QCOMPARE(f.desktop.opened[0].second, ShowMode::Maximized);
        QCOMPARE(Find<QListWidget>(f.fm, "lbxHistory")->toolTip(),
                 QStringLiteral("Doubleclick to open full log in editor"));
    }

    // A real double click of the mouse: on a row, below the last row, on an empty list;
    // once each, and only with the left button.
    void doubleClickAnywhereOnTheList_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("onRow"); // else below the last row
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<int>("opened");
        QTest::newRow("on a row") << 3 << true << Qt::LeftButton << 1;
        QTest::newRow("below the last row") << 3 << false << Qt::LeftButton << 1;
        QTest::newRow("empty list") << 0 << false << Qt::LeftButton << 1;
        QTest::newRow("right button") << 3 << true << Qt::RightButton << 0;
    }
    void doubleClickAnywhereOnTheList() {
        QFETCH(int, rows);
        QFETCH(bool, onRow);
        QFETCH(Qt::MouseButton, button);
        QFETCH(int, opened);
        MainFixture f;
        for (int i = 0; i < rows; ++i)
            f.fm->HistoryPrependP(
                QStringLiteral("20260301080000;1;203.0.113.%1;Startup check").arg(i));
        f.fm->show();
        Find<QTabWidget>(f.fm, "pc")->setCurrentWidget(Find<QWidget>(f.fm, "historyPage"));
        QVERIFY(QTest::qWaitForWindowExposed(f.fm.get()));
        QWidget* viewport = Find<QListWidget>(f.fm, "lbxHistory")->viewport();
        const QPoint at = onRow
                              ? Find<QListWidget>(f.fm, "lbxHistory")
                                    ->visualItemRect(Find<QListWidget>(f.fm, "lbxHistory")->item(0))
                                    .center()
                              : QPoint(20, viewport->height() - 5);
        QVERIFY(viewport->rect().contains(at));
        QCOMPARE(Find<QListWidget>(f.fm, "lbxHistory")->itemAt(at) != nullptr, onRow);
        QTest::mouseDClick(viewport, button, Qt::NoModifier, at);
        QCoreApplication::processEvents();
        QCOMPARE(f.desktop.opened.size(), opened);
        if (opened)
            QCOMPARE(f.desktop.opened[0].first, f.HistoryPath());
    }
};

QTEST_MAIN(TestMainHistory)
#include "tst_mainhistory.moc"
