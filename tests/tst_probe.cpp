// The IP probe of the main window against an echo server of our own on 127.0.0.1:
// real sockets, real libcurl, the reply evaluation with a fixed clock.

#include "platform/HttpCli.h"
#include "popup/FlyIp.h"
#include "support/LoopbackHttpServer.h"
#include "support/MainFixture.h"
#include "util/VelMain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace wanolog;
using wanolog::test::LoopbackHttpServer;
using wanolog::test::MainFixture;

namespace {

constexpr int ciWaitMs = 5000;
constexpr double cdMinute = 1.0 / 1440;

const TDateTime cxNow = MainFixture::At(2026, 3, 1, 8, 0);

// A main window whose endpoint is the test's own server at /ip.
class ProbeRig {
public:
    explicit ProbeRig(const QByteArray& moreGeneral = QByteArray()) {
        const QByteArray ini =
            "[General]\r\nIpEchoUrl=" + server.url(QStringLiteral("/ip")).toLatin1() + "\r\n" +
            moreGeneral;
        fx = std::make_unique<MainFixture>(ini, cxNow);
        fm = fx->fm.get();
        // The popup is not what these tests look at.
        fm->cbxIpNewMessage->setChecked(false);
        fm->cbxIpFixLimitMessage->setChecked(false);
    }

    // The session of the running request has closed (the events have all run).
    bool WaitIdle(int ms = ciWaitMs) {
        QDeadlineTimer deadline(ms);
        while (fm->SslHttpCli->Busy() && !deadline.hasExpired())
            QTest::qWait(5);
        return !fm->SslHttpCli->Busy() && !fm->fInProgress;
    }

    // One probe with the given cause, to its end.
    bool Probe(const QString& cause = QStringLiteral("Check by interval")) {
        fm->sProgress = cause;
        fm->CheckStartP();
        return WaitIdle();
    }

    QStringList History() const { return fm->LogLinesF(); }

    LoopbackHttpServer server;
    std::unique_ptr<MainFixture> fx;
    TfmMain* fm = nullptr;
};

} // namespace

class TestProbe : public QObject {
    Q_OBJECT

private slots:
    void init() { ResetLogTypeNamesP(); }

    void replyOfTwentyBytesIsIgnored_data();
    void replyOfTwentyBytesIsIgnored();
    void replyComparedWithAddressBox_data();
    void replyComparedWithAddressBox();
    void nonSuccessStatusIsIgnored_data();
    void nonSuccessStatusIsIgnored();
    void constantBeyondLimit_data();
    void constantBeyondLimit();
    void silentServerEndsRequest();
    void checkNowWhileOutstanding();
    void startupReplyArmsMinimize_data();
    void startupReplyArmsMinimize();
    void evaluationErrorReachesAppException();
    void replyNotAnAddressIsAFailedAttempt_data();
    void replyNotAnAddressIsAFailedAttempt();
    void failureToldOnceUntilAnAddress();
    void servicesAskedInOrder_data();
    void servicesAskedInOrder();
    void automaticChecksBackOff();
    void helperMissingIsAFailedAttempt();
};

void TestProbe::replyOfTwentyBytesIsIgnored_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("evaluated");
    QTest::newRow("19 bytes") << QByteArray("2001:db8:85a3::8a2e") << true;
    QTest::newRow("20 bytes") << QByteArray("2001:db8:85a3::8a2e\n") << false;
    QTest::newRow("an error page") << QByteArray("<html><body>Bad Gateway</body></html>") << false;
}

void TestProbe::replyOfTwentyBytesIsIgnored() {
    QFETCH(QByteArray, body);
    QFETCH(bool, evaluated);
    ProbeRig rig;
    rig.server.reply(QStringLiteral("/ip"), 200, body);
    rig.fm->edStat->setText(QStringLiteral("before"));
    const TDateTime xRunBefore = cxNow - 1;
    rig.fm->xRunLast = xRunBefore;
    rig.fm->fFirstCheck = true;

    QVERIFY(rig.Probe(QStringLiteral("Startup check")));

    QCOMPARE(rig.server.requestCount(QStringLiteral("/ip")), 1);
    if (evaluated) {
        QCOMPARE(rig.fm->edStat->text(), QStringLiteral("WAN IP is [") +
                                             QString::fromLatin1(body.trimmed()) +
                                             QStringLiteral("] for 0min"));
        QCOMPARE(rig.fm->xRunLast, cxNow);
        QCOMPARE(rig.fm->edIpAddress->text(), QString::fromLatin1(body));
        QVERIFY(!rig.fm->fFirstCheck);
    } else {
        // A failed attempt: told, nothing else changes.
        const QString what = QStringLiteral("127.0.0.1:%1: the reply is not an address")
                                 .arg(rig.server.port());
        QCOMPARE(rig.fm->edStat->text(), "No address since 08:00:00 from " + what);
        QCOMPARE(rig.fm->xRunLast, xRunBefore);
        QCOMPARE(rig.fm->edIpAddress->text(), QStringLiteral("0.0.0.0"));
        QVERIFY(rig.fm->fFirstCheck);
        QCOMPARE(rig.History(), QStringList{"Error getting IP address: " + what});
    }
}

void TestProbe::replyComparedWithAddressBox_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("address"); // the reply text as evaluated
    QTest::addColumn<int>("sinceMinutes");  // the box's address seen first that long ago
    QTest::addColumn<QString>("status");    // the status line and the tray tooltip after

    QTest::newRow("blanks and line end around")
        << "203.0.113.7" << QByteArray(" 203.0.113.7\r\n") << false << "203.0.113.7" << 90
        << "WAN IP is [203.0.113.7] for 1h30m";
    // The reply in its canonical form, against a box from an older settings file.
    QTest::newRow("ASCII letters of another case")
        << "2001:DB8::ABCD" << QByteArray("2001:db8:0::ABCD") << false << "2001:db8::abcd" << 90
        << "WAN IP is [2001:db8::abcd] for 1h30m";
    QTest::newRow("text after a NUL byte")
        << "203.0.113.7" << QByteArray("203.0.113.7\0tail", 16) << false << "203.0.113.7" << 90
        << "WAN IP is [203.0.113.7] for 1h30m";
    QTest::newRow("another address")
        << "203.0.113.7" << QByteArray("203.0.113.70") << true << "203.0.113.70" << 90
        << "WAN IP is [203.0.113.70] for 0min";
    // A new address counts from now, however long the old one was seen.
    QTest::newRow("another address after 3 days")
        << "203.0.113.7" << QByteArray("203.0.113.9") << true << "203.0.113.9" << 3 * 1440
        << "WAN IP is [203.0.113.9] for 0min";
}

void TestProbe::replyComparedWithAddressBox() {
    QFETCH(QString, box);
    QFETCH(QByteArray, body);
    QFETCH(bool, changed);
    QFETCH(QString, address);
    QFETCH(int, sinceMinutes);
    QFETCH(QString, status);
    ProbeRig rig;
    rig.server.reply(QStringLiteral("/ip"), 200, body);
    rig.fm->edIpAddress->setText(box);
    const TDateTime xChanged = cxNow - sinceMinutes * cdMinute;
    rig.fm->xChangedLast = xChanged;
    rig.fm->xConstantLast = xChanged;

    QVERIFY(rig.Probe());

    QCOMPARE(rig.fm->xRunLast, cxNow);
    if (changed) {
        QCOMPARE(rig.fm->edIpAddress->text(), address);
        QCOMPARE(rig.fm->xChangedLast, cxNow);
        QCOMPARE(rig.History(), QStringList{"20260301080000;1;" + address + ";Check by interval"});
    } else {
        // Unchanged and inside the limit: nothing is recorded.
        QCOMPARE(rig.fm->edIpAddress->text(), box);
        QCOMPARE(rig.fm->xChangedLast, xChanged);
        QVERIFY(rig.History().isEmpty());
        QVERIFY(!QFile::exists(rig.fx->HistoryPath()));
    }
    QCOMPARE(rig.fm->edStat->text(), status);
    QCOMPARE(rig.fm->xTray->Tip(), status);
}

void TestProbe::nonSuccessStatusIsIgnored_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("404") << 404 << QByteArray("Not Found");
    QTest::newRow("500") << 500 << QByteArray("");
    QTest::newRow("502") << 502 << QByteArray("Bad Gateway");
}

void TestProbe::nonSuccessStatusIsIgnored() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    ProbeRig rig;
    rig.server.reply(QStringLiteral("/ip"), status, body);
    rig.fm->edIpAddress->setText(QStringLiteral("203.0.113.7"));
    rig.fm->edStat->setText(QStringLiteral("before"));
    rig.fm->fFirstCheck = true;

    QVERIFY(rig.Probe(QStringLiteral("Startup check")));

    QCOMPARE(rig.server.requestCount(QStringLiteral("/ip")), 1);
    QCOMPARE(rig.fm->edIpAddress->text(), QStringLiteral("203.0.113.7"));
    const QString what = QStringLiteral("127.0.0.1:%1: HTTP status %2").arg(rig.server.port()).arg(status);
    QCOMPARE(rig.fm->edStat->text(), "No address since 08:00:00 from " + what);
    QCOMPARE(rig.fm->xRunLast, TDateTime(0));
    QVERIFY(rig.fm->fFirstCheck);
    QCOMPARE(rig.History(), QStringList{"Error getting IP address: " + what});
}

void TestProbe::constantBeyondLimit_data() {
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("elapsedMinutes");
    QTest::addColumn<QString>("firstDetail"); // empty: no constant-IP record
    QTest::addColumn<QString>("secondDetail");
    QTest::addColumn<QString>("status"); // after the first probe
    QTest::addColumn<QString>("stamp");  // of the records: the first sighting

    QTest::newRow("4 days, 1 minute beyond") << 4 << 0 << 0 << 4 * 1440 + 1 << "96h1m"
                                             << "96h2m" << "WAN IP is [203.0.113.7] for 96h1m"
                                             << "20260225075900";
    QTest::newRow("4 days, 2 minutes short") << 4 << 0 << 0 << 4 * 1440 - 2 << ""
                                             << "" << "WAN IP is [203.0.113.7] for 95h58m"
                                             << "20260225080200";
    QTest::newRow("no limit") << 0 << 0 << 0 << 5 << "5min"
                              << "6min" << "WAN IP is [203.0.113.7] for 5min"
                              << "20260301075500";
    QTest::newRow("hours above 23 count") << 0 << 30 << 0 << 30 * 60 + 1 << "30h1m"
                                          << "30h2m" << "WAN IP is [203.0.113.7] for 30h1m"
                                          << "20260228015900";
}

// The same address past the limit calls the constant-IP reaction, and again on the next
// evaluation: its reference point does not move.
void TestProbe::constantBeyondLimit() {
    QFETCH(int, days);
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, elapsedMinutes);
    QFETCH(QString, firstDetail);
    QFETCH(QString, secondDetail);
    QFETCH(QString, status);
    QFETCH(QString, stamp);
    ProbeRig rig;
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    rig.fm->edIpAddress->setText(QStringLiteral("203.0.113.7"));
    rig.fm->udIpFixLimitDays->setValue(days);
    rig.fm->udIpFixLimitHours->setValue(hours);
    rig.fm->udIpFixLimitMinutes->setValue(minutes);
    const TDateTime xSince = cxNow - elapsedMinutes * cdMinute;
    rig.fm->xChangedLast = xSince;
    rig.fm->xConstantLast = xSince;

    QVERIFY(rig.Probe());
    QCOMPARE(rig.fm->edStat->text(), status);
    rig.fx->clock.Set(cxNow + cdMinute);
    QVERIFY(rig.Probe(QStringLiteral("Check by time")));

    QCOMPARE(rig.fm->xConstantLast, xSince);
    QCOMPARE(rig.fm->xChangedLast, xSince);
    if (firstDetail.isEmpty()) {
        QVERIFY(rig.History().isEmpty());
    } else {
        // Newest first; the record carries the reference point and the probe's cause.
        QCOMPARE(rig.History(), (QStringList{stamp + ";2;" + secondDetail + ";Check by time",
                                             stamp + ";2;" + firstDetail + ";Check by interval"}));
    }
}

void TestProbe::silentServerEndsRequest() {
    ProbeRig rig;
    rig.server.hang(QStringLiteral("/ip"));
    QCOMPARE(rig.fm->SslHttpCli->iTimeoutMs, 30000); // the program's own time-out
    rig.fm->SslHttpCli->iTimeoutMs = 300;
    rig.fm->edIpAddress->setText(QStringLiteral("203.0.113.7"));
    rig.fm->edStat->setText(QStringLiteral("WAN IP is [203.0.113.7] for 5min"));
    const TDateTime xRun = cxNow - 5 * cdMinute;
    rig.fm->xRunLast = xRun;
    rig.fm->xChangedLast = xRun;

    rig.fm->sProgress = QStringLiteral("Check by interval");
    rig.fm->CheckStartP();
    QVERIFY(rig.fm->fInProgress);
    QVERIFY(rig.WaitIdle());

    QCOMPARE(rig.server.requestCount(QStringLiteral("/ip")), 1);
    const QString what = QStringLiteral("127.0.0.1:%1: timed out").arg(rig.server.port());
    QCOMPARE(rig.fm->edStat->text(), "No address since 08:00:00 from " + what);
    QCOMPARE(rig.fm->xRunLast, xRun);
    QCOMPARE(rig.fm->xChangedLast, xRun);
    QCOMPARE(rig.fm->edIpAddress->text(), QStringLiteral("203.0.113.7"));
    QCOMPARE(rig.History(), QStringList{"Error getting IP address: " + what});
}

// "check now" during the start-up probe: no second request, the cursor waits until the reply,
// which brings the Main page back and leaves the minimize timer alone.
void TestProbe::checkNowWhileOutstanding() {
    ProbeRig rig;
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    TfmMain* fm = rig.fm;
    fm->cbxMinimize->setChecked(true);
    fm->cbxCheckStartup->setChecked(true);
    fm->StartupP();
    QVERIFY(fm->fInProgress);
    QVERIFY(fm->fFirstCheck);
    QVERIFY(fm->tmMini->isActive());
    // The user goes to the Check page (stopping the timer) and asks for a check.
    fm->pc->setCurrentWidget(fm->tshOptions);
    QVERIFY(!fm->tmMini->isActive());
    fm->btnCheckNow->click();
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QCOMPARE(fm->sProgress, QStringLiteral("Manual check"));

    // The reply itself (before the end of the request) brings the arrow back.
    const auto onDoc = fm->SslHttpCli->OnDocData;
    bool fDoc = false;
    QCursor* cursorAfterReply = nullptr;
    fm->SslHttpCli->OnDocData = [&](const QByteArray& body) {
        onDoc(body);
        fDoc = true;
        cursorAfterReply = QApplication::overrideCursor();
    };
    QVERIFY(rig.WaitIdle());
    QTest::qWait(50); // room for a second request, if one had been started

    QVERIFY(fDoc);
    QCOMPARE(cursorAfterReply, nullptr);
    QCOMPARE(rig.server.requestCount(QStringLiteral("/ip")), 1);
    QCOMPARE(fm->edIpAddress->text(), QStringLiteral("203.0.113.7"));
    QCOMPARE(fm->pc->currentWidget(), fm->tshMain);
    QVERIFY(!fm->tmMini->isActive());
    QVERIFY(!fm->fFirstCheck);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(fm->LogLinesF().size(), 1);
}

void TestProbe::startupReplyArmsMinimize_data() {
    QTest::addColumn<bool>("minimizeTicked");
    QTest::addColumn<bool>("wasMinimized");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("armed");
    QTest::newRow("start-up reply") << true << false << "Startup check" << true;
    QTest::newRow("not ticked") << false << false << "Startup check" << false;
    QTest::newRow("minimized before") << true << true << "Startup check" << false;
    QTest::newRow("first reply of an interval check")
        << true << false << "Check by interval" << true;
    QTest::newRow("first reply of a manual check") << true << false << "Manual check" << false;
}

void TestProbe::startupReplyArmsMinimize() {
    QFETCH(bool, minimizeTicked);
    QFETCH(bool, wasMinimized);
    QFETCH(QString, cause);
    QFETCH(bool, armed);
    ProbeRig rig;
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    TfmMain* fm = rig.fm;
    fm->cbxMinimize->setChecked(minimizeTicked);
    if (wasMinimized)
        fm->AppMinimizeP();
    fm->fFirstCheck = true;

    QVERIFY(rig.Probe(cause));

    QCOMPARE(fm->tmMini->isActive(), armed);
    if (armed)
        QCOMPARE(fm->tmMini->interval(), 5000);
    QVERIFY(!fm->fFirstCheck);
    // Only a later reply of the run: the first check is over.
    fm->tmMini->stop();
    QVERIFY(rig.Probe(QStringLiteral("Check by interval")));
    QVERIFY(!fm->tmMini->isActive());
}

// history.log cannot be written: the error is not swallowed by the client.
void TestProbe::evaluationErrorReachesAppException() {
    ProbeRig rig;
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.9");
    TfmMain* fm = rig.fm;
    QVERIFY(QDir().mkpath(rig.fx->HistoryPath())); // a folder where the file should be
    fm->cbxMinimize->setChecked(true);
    fm->fFirstCheck = true;
    QVERIFY(!fm->isVisible());

    QVERIFY(rig.Probe(QStringLiteral("Startup check")));

    const QStringList lines = fm->LogLinesF();
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.first().startsWith(QStringLiteral("Error: ")), qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(rig.fx->HistoryPath()), qPrintable(lines.first()));
    QCOMPARE(fm->xTray->IconKey(), fm->xIconError.cacheKey());
    QCOMPARE(fm->pc->currentWidget(), fm->tshLog);
    // The evaluation ended there: the first check is still pending, no automatic minimize.
    QVERIFY(fm->fFirstCheck);
    QVERIFY(!fm->tmMini->isActive());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    // The client is ready for the next probe.
    QVERIFY(!fm->fInProgress);
    QVERIFY(!fm->SslHttpCli->Busy());
}

void TestProbe::replyNotAnAddressIsAFailedAttempt_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks and a line end") << QByteArray(" \t\r\n");
    QTest::newRow("HTML") << QByteArray("<html>");
    QTest::newRow("a word") << QByteArray("Forbidden");
    QTest::newRow("a 19-byte error text") << QByteArray("Too many requests!!");
    QTest::newRow("letters beyond ASCII") << QByteArray("\xC3\x84x");
    QTest::newRow("address with a leading zero") << QByteArray("203.0.113.07");
}

// No record, no settings write, no popup, no blink, no line run; the address box and every
// time stay. What failed is told.
void TestProbe::replyNotAnAddressIsAFailedAttempt() {
    QFETCH(QByteArray, body);
    ProbeRig rig;
    TfmMain* fm = rig.fm;
    rig.server.reply(QStringLiteral("/ip"), 200, body);
    fm->cbxIpNewMessage->setChecked(true);
    fm->cbxIpNewExec->setChecked(true);
    fm->edIpNewExec->setText(QStringLiteral("/usr/bin/reset-router"));
    fm->edIpAddress->setText(QStringLiteral("203.0.113.7"));
    const TDateTime xBefore = cxNow - 2;
    fm->xRunLast = xBefore;
    fm->xChangedLast = xBefore;
    fm->xConstantLast = xBefore;
    const QByteArray iniBefore = rig.fx->ReadFile(rig.fx->IniPath());

    QVERIFY(rig.Probe());

    QCOMPARE(rig.server.requestCount(QStringLiteral("/ip")), 1);
    QCOMPARE(fm->edIpAddress->text(), QStringLiteral("203.0.113.7"));
    QCOMPARE(fm->xRunLast, xBefore);
    QCOMPARE(fm->xChangedLast, xBefore);
    QCOMPARE(fm->xConstantLast, xBefore);
    QVERIFY(!QFile::exists(rig.fx->HistoryPath()));
    QCOMPARE(rig.fx->ReadFile(rig.fx->IniPath()), iniBefore);
    QVERIFY(rig.fx->shell.opened.isEmpty());
    QVERIFY(!fm->fmFlyIp()->isVisible());
    QVERIFY(!fm->tmBlink->isActive());
    const QString what =
        QStringLiteral("127.0.0.1:%1: the reply is not an address").arg(rig.server.port());
    QCOMPARE(fm->edStat->text(), "No address since 08:00:00 from " + what);
    QCOMPARE(fm->xTray->Tip(), fm->edStat->text().left(60));
    QCOMPARE(fm->xTray->IconKey(), fm->xIconError.cacheKey());
    QCOMPARE(rig.History(), QStringList{"Error getting IP address: " + what});
}

// One list line for a run of failures; the error picture stays while they last (showing
// or minimizing the window does not hide it); the next address brings the normal picture
// back, and the next failure after it is told again.
void TestProbe::failureToldOnceUntilAnAddress() {
    ProbeRig rig;
    TfmMain* fm = rig.fm;
    const QString where = QStringLiteral("127.0.0.1:%1: ").arg(rig.server.port());
    fm->edIpAddress->setText(QStringLiteral("203.0.113.7"));
    fm->xChangedLast = cxNow - 1;
    fm->xConstantLast = cxNow - 1;

    rig.server.reply(QStringLiteral("/ip"), 503, "203.0.113.7");
    QVERIFY(rig.Probe());
    rig.fx->clock.Set(cxNow + 10 * cdMinute);
    rig.server.reply(QStringLiteral("/ip"), 200, "<html>");
    QVERIFY(rig.Probe());
    QCOMPARE(fm->edStat->text(),
             "No address since 08:00:00 from " + where + "the reply is not an address");
    QCOMPARE(rig.History(), QStringList{"Error getting IP address: " + where + "HTTP status 503"});
    fm->FormShow();
    QCOMPARE(fm->xTray->IconKey(), fm->xIconError.cacheKey());
    fm->AppMinimizeP();
    QCOMPARE(fm->xTray->IconKey(), fm->xIconError.cacheKey());

    rig.fx->clock.Set(cxNow + 20 * cdMinute);
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    QVERIFY(rig.Probe());
    QCOMPARE(fm->edStat->text(), QStringLiteral("WAN IP is [203.0.113.7] for 24h20m"));
    QCOMPARE(fm->xTray->Tip(), fm->edStat->text());
    QCOMPARE(fm->xTray->IconKey(), fm->xIconOk.cacheKey());
    QCOMPARE(rig.History().size(), 1);

    rig.fx->clock.Set(cxNow + 30 * cdMinute);
    rig.server.reply(QStringLiteral("/ip"), 404, "");
    QVERIFY(rig.Probe());
    QCOMPARE(fm->edStat->text(), "No address since 08:30:00 from " + where + "HTTP status 404");
    QCOMPARE(rig.History(), (QStringList{"Error getting IP address: " + where + "HTTP status 404",
                                         "Error getting IP address: " + where + "HTTP status 503"}));
    QCOMPARE(fm->xTray->IconKey(), fm->xIconError.cacheKey());
}

void TestProbe::servicesAskedInOrder_data() {
    // Each service: a path on the test's server with its answer, or "refused".
    QTest::addColumn<QStringList>("services"); // "<path> <status> <body>" or "refused"
    QTest::addColumn<QStringList>("asked");    // the paths that got a request, in order
    QTest::addColumn<QString>("told");         // the failure told; empty: an address came

    QTest::newRow("the first answers")
        << QStringList{"/a 200 203.0.113.9", "/b 200 198.51.100.1"} << QStringList{"/a"} << "";
    QTest::newRow("the first fails, the second answers")
        << QStringList{"/a 503 203.0.113.1", "/b 200 203.0.113.9"} << QStringList{"/a", "/b"}
        << "";
    QTest::newRow("refused, not an address, then an address")
        << QStringList{"refused", "/b 200 <html>", "/c 200 203.0.113.9"}
        << QStringList{"/b", "/c"} << "";
    QTest::newRow("all fail: the last one is told")
        << QStringList{"/a 200 Forbidden", "refused", "/c 502 x"} << QStringList{"/a", "/c"}
        << "/c HTTP status 502";
}

void TestProbe::servicesAskedInOrder() {
    QFETCH(QStringList, services);
    QFETCH(QStringList, asked);
    QFETCH(QString, told);
    ProbeRig rig;
    TfmMain* fm = rig.fm;
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    QStringList urls;
    for (const QString& service : services) {
        if (service == QStringLiteral("refused")) {
            urls << QStringLiteral("http://127.0.0.1:%1/ip").arg(closedPort);
            continue;
        }
        const QStringList parts = service.split(QLatin1Char(' '));
        rig.server.reply(parts[0], parts[1].toInt(), parts[2].toLatin1());
        urls << rig.server.url(parts[0]);
    }
    fm->sIpEchoUrl = urls.join(QStringLiteral("  "));
    fm->edIpAddress->setText(QStringLiteral("203.0.113.7"));

    QVERIFY(rig.Probe(QStringLiteral("Check by time")));

    QCOMPARE(rig.server.targets(), asked);
    if (told.isEmpty()) {
        QCOMPARE(fm->edIpAddress->text(), QStringLiteral("203.0.113.9"));
        // The record names the check's cause, whichever service answered.
        QCOMPARE(rig.History(), QStringList{"20260301080000;1;203.0.113.9;Check by time"});
    } else {
        const QString what = QStringLiteral("127.0.0.1:%1: %2")
                                 .arg(rig.server.port())
                                 .arg(told.section(QLatin1Char(' '), 1));
        QCOMPARE(fm->edStat->text(), "No address since 08:00:00 from " + what);
        QCOMPARE(rig.History(), QStringList{"Error getting IP address: " + what});
        QCOMPARE(fm->edIpAddress->text(), QStringLiteral("203.0.113.7"));
    }
}

// After failed automatic attempts the tick waits 30 s, then twice as long; "check now"
// asks at once and leaves that wait unless it gets an address.
void TestProbe::automaticChecksBackOff() {
    ProbeRig rig;
    TfmMain* fm = rig.fm;
    rig.server.reply(QStringLiteral("/ip"), 503, "");
    fm->cbxCheckStartup->setChecked(true);
    fm->cbxMinimize->setChecked(false);
    auto requests = [&] { return rig.server.requestCount(QStringLiteral("/ip")); };
    auto tickAt = [&](int seconds) {
        rig.fx->clock.Set(cxNow + seconds * kOneSecond);
        fm->tmClockTimer();
        return rig.WaitIdle();
    };

    fm->StartupP(); // fails at once, at 0 s
    QVERIFY(rig.WaitIdle());
    QCOMPARE(requests(), 1);
    QVERIFY(tickAt(29));
    QCOMPARE(requests(), 1);
    QVERIFY(tickAt(30)); // the start-up check again; fails: the next wait is 1 min
    QCOMPARE(requests(), 2);
    QVERIFY(tickAt(60));
    QCOMPARE(requests(), 2);

    rig.fx->clock.Set(cxNow + 70 * kOneSecond);
    fm->btnCheckNowClick();
    QVERIFY(rig.WaitIdle());
    QCOMPARE(requests(), 3);
    QVERIFY(tickAt(89));
    QCOMPARE(requests(), 3);
    // Automatic again, though it carries the cause of the manual check before it: its
    // failure makes the next wait 2 min.
    QVERIFY(tickAt(90));
    QCOMPARE(requests(), 4);
    QVERIFY(tickAt(209));
    QCOMPARE(requests(), 4);

    // An address from "check now" ends the wait.
    rig.server.reply(QStringLiteral("/ip"), 200, "203.0.113.7");
    rig.fx->clock.Set(cxNow + 209 * kOneSecond);
    fm->btnCheckNowClick();
    QVERIFY(rig.WaitIdle());
    QCOMPARE(requests(), 5);
    QCOMPARE(fm->edIpAddress->text(), QStringLiteral("203.0.113.7"));
    QVERIFY(!fm->xBackOff.WaitingF(cxNow + 210 * kOneSecond));
    QCOMPARE(fm->xBackOff.FailuresF(), 0);
    QCOMPARE(fm->xTray->IconKey(), fm->xIconOk.cacheKey());
}

// No helper to run the request: a failed attempt like any other (told once, backed off),
// not an error box at every tick.
void TestProbe::helperMissingIsAFailedAttempt() {
    ProbeRig rig;
    TfmMain* fm = rig.fm;
    fm->SslHttpCli->sHelper.clear();
    fm->sIpEchoUrl = rig.server.url(QStringLiteral("/a")) + " " + rig.server.url(QStringLiteral("/b"));

    QVERIFY(rig.Probe());

    QVERIFY(!fm->fInProgress);
    QCOMPARE(rig.server.requests().size(), 0);
    const QStringList lines = rig.History();
    QCOMPARE(lines.size(), 1);
    const QString prefix =
        QStringLiteral("Error getting IP address: 127.0.0.1:%1: The HTTP helper wanolog-fetch")
            .arg(rig.server.port());
    QVERIFY2(lines.first().startsWith(prefix), qPrintable(lines.first()));
    QVERIFY2(fm->edStat->text().startsWith(QStringLiteral("No address since 08:00:00 from ")),
             qPrintable(fm->edStat->text()));
    QCOMPARE(fm->xTray->IconKey(), fm->xIconError.cacheKey());
    QVERIFY(fm->xBackOff.WaitingF(cxNow + 29 * kOneSecond));
}

QTEST_MAIN(TestProbe)
#include "tst_probe.moc"
