// The IP popup: its designed form, six items at most, the newest large and the older ones
// grey with their time stamps, the fly-out resetting the tray, and plain-text labels that
// keep their looks under an application style sheet.
#include "popup/IpPopup.h"
#include "util/DateTime.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>

using namespace wanolog;

namespace {

// Expected colours: sky blue is compared with pixels of the grabbed window, grey with the text
// colour in an older label's palette.
const QColor kSkyBlue(166, 202, 240);
const QColor kGrey(128, 128, 128);

// 5 Mar 2019 14:07:09 plus i hours.
HistoryRecord Record(int i, const QString& detail = QString()) {
    TDateTime when = 0;
    TryEncodeDate(2019, 3, 5, when);
    // A TDateTime counts in days here, so an hour is 1/24 and a second 1/86400.
    constexpr double kHour = 1.0 / 24.0, kMinute = 1.0 / 1440.0, kSecond = 1.0 / 86400.0;
    // Record(2) comes out at 16:07:09. Up to i = 9 the stamp stays on 5 March, and i = 10 would
    // already fall on the 6th.
    when += 14 * kHour + 7 * kMinute + 9 * kSecond + i * kHour;
    return HistoryRecord::Create(HistoryKind::NewAddress, when,
                                 detail.isEmpty() ? QStringLiteral("203.0.113.%1").arg(i) : detail,
                                 QStringLiteral("Check by interval"));
}

// The item labels, top to bottom.
QList<QLabel*> Labels(const IpPopup& fly) {
    // Qt returns children in its own order, not by position, so they are sorted by y. The list is
    // a snapshot of pointers the popup owns: take it again after adding an item, which can drop
    // the oldest label or move the others down.
    QList<QLabel*> a = fly.pnlLabels->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    std::sort(a.begin(), a.end(), [](QLabel* l, QLabel* r) { return l->y() < r->y(); });
    return a;
}

// Record(i) as the newest item, and as an older one with its stamp.
QString NewestText(int i) {
    return QStringLiteral("New IP: 203.0.113.%1").arg(i);
}
QString OlderText(int i) {
    // Seven entries, so i must be 0 to 6; Record(7) is only ever expected as the newest item. The
    // hour is 2 PM plus i, in the US format that initTestCase sets.
    static const char* const kOlder[] = {
        "3/5/2019 2:07:09 PM: New IP: 203.0.113.0", "3/5/2019 3:07:09 PM: New IP: 203.0.113.1",
        "3/5/2019 4:07:09 PM: New IP: 203.0.113.2", "3/5/2019 5:07:09 PM: New IP: 203.0.113.3",
        "3/5/2019 6:07:09 PM: New IP: 203.0.113.4", "3/5/2019 7:07:09 PM: New IP: 203.0.113.5",
        "3/5/2019 8:07:09 PM: New IP: 203.0.113.6"};
    return QString::fromLatin1(kOlder[i]);
}

// Opens the popup without waiting: the fly-in timer's handler is called by hand until the state
// leaves fsFlyIn. The limit of 100 steps ends the loop even if the popup never finishes opening,
// so a test that depends on the open state checks for fsOpen itself.
void OpenP(IpPopup& fly) {
    fly.ShowP();
    for (int i = 0; i < 100 && fly.FlyState() == fsFlyIn; ++i)
        fly.tmFlyInTimer();
}

} // namespace

// Each test builds its own popup and reads its widgets, timers and state directly. What outlives a
// test belongs to the application, namely the default locale and the style sheet.
class TstIpPopup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void designedForm();
    void primedThenEventsKeepSix();
    void newestLargeOlderGreyWithTime();
    void capCutsOldestAtBottom();
    void longTextStaysOneLine();
    void faceSubstitute();
    void labelsArePlainText();
    void clicksFlyOutAndResetTray_data();
    void clicksFlyOutAndResetTray();
    void automaticFlyOutResetsTray();
    void clearAndCloseResetsTray();
    void applicationStyleSheetLeavesItAlone();
};

void TstIpPopup::initTestCase() {
    // The expected stamps are fixed text such as "3/5/2019 2:07:09 PM", month first and on a
    // 12-hour clock, so the machine's own locale must not decide the format.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TstIpPopup::cleanup() {
    // QtTest runs this after every test function and data row, also when a check has failed and
    // returned early, so the red sheet of one test cannot reach the next.
    qApp->setStyleSheet(QString());
}

void TstIpPopup::designedForm() {
    IpPopup fly;
    // Laid out at the designed 293 x 169; the height cap then applies at once.
    QCOMPARE(fly.size(), QSize(293, 128));
    QCOMPARE(fly.iWidthFull, 293);
    // 30 is what the window needs besides its items: the 24-pixel caption and a 3-pixel margin
    // above and below it and the label panel.
    QCOMPARE(fly.HeighOffset(), 30);
    QCOMPARE(fly.maximumHeight(), 128);
    QCOMPARE(fly.ItemStack(), fly.pnlLabels);
    // The panels still have the measures of the designed 293 x 169 although the window is already
    // capped at 128: 293 - 6 = 287, 169 - 6 = 163, and below 163 - 24 = 139 for the labels.
    QCOMPARE(fly.pnlMain->geometry(), QRect(3, 3, 287, 163));
    QCOMPARE(fly.lbCaption->geometry(), QRect(0, 0, 287, 24));
    QCOMPARE(fly.lbCaption->text(), QStringLiteral("Wanolog"));
    QCOMPARE(fly.btnClose->geometry(), QRect(263, 0, 23, 22));
    QCOMPARE(fly.btnClose->text(), QStringLiteral("X"));
    QVERIFY(fly.btnClose->autoRaise());
    QCOMPARE(fly.pnlLabels->geometry(), QRect(0, 24, 287, 139));
    QCOMPARE(fly.windowOpacity(), 211 / 255.0);
    // font() names the requested family, so this holds even where the face is not installed;
    // faceSubstitute checks the face really used.
    QCOMPARE(fly.font().family(), QStringLiteral("Trebuchet MS"));
    QCOMPARE(fly.font().pixelSize(), 19);
    QVERIFY(fly.isHidden());
    QCOMPARE(fly.FlyState(), fsClose);
    QVERIFY(!fly.FlyOut());
    const QRect xWork = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(fly.geometry().right(), xWork.right());

    // Open, 295 wide: the panels span the window, the "X" keeps to the top-right corner.
    fly.AddIpP(Record(0), false);
    OpenP(fly);
    QCOMPARE(fly.width(), 295);
    // The height of a line depends on the installed font, so it is read from the label and the
    // expected heights are built on it.
    const int iItem = Labels(fly).first()->height();
    QCOMPARE(fly.height(), 30 + iItem);
    QCOMPARE(fly.geometry().bottom(), xWork.bottom());
    QCOMPARE(fly.pnlMain->geometry(), QRect(3, 3, 289, 24 + iItem));
    QCOMPARE(fly.lbCaption->geometry(), QRect(0, 0, 289, 24));
    QCOMPARE(fly.btnClose->geometry(), QRect(265, 0, 23, 22));
    QCOMPARE(fly.pnlLabels->geometry(), QRect(0, 24, 289, iItem));
    QCOMPARE(Labels(fly).first()->geometry(), QRect(0, 0, 289, iItem));
    // Sky blue around a white label panel.
    const QImage img = fly.grab().toImage();
    QCOMPARE(img.pixelColor(1, 1), kSkyBlue);
    // At 295 wide this is column 289. The main panel ends at column 291, so the point lies just
    // inside the label panel and clear of the short text.
    QCOMPARE(img.pixelColor(img.width() - 6, img.height() - 6), QColor(Qt::white));
}

void TstIpPopup::primedThenEventsKeepSix() {
    IpPopup fly;
    // With false an item is only stored: the popup stays hidden and closed. With true, as below,
    // it also shows itself and starts to fly in.
    for (int i = 0; i < 5; ++i)
        fly.AddIpP(Record(i), false);
    QCOMPARE(Labels(fly).size(), 5);
    QVERIFY(fly.isHidden());
    QCOMPARE(fly.FlyState(), fsClose);

    fly.AddIpP(Record(5), true);
    QCOMPARE(Labels(fly).size(), 6);
    QVERIFY(fly.isVisible());
    QCOMPARE(fly.FlyState(), fsFlyIn);

    // Both arrive during the fly-in. Eight records have then been added, and 7 down to 2 must
    // remain.
    fly.AddIpP(Record(6), true);
    fly.AddIpP(Record(7), true);
    const QList<QLabel*> a = Labels(fly);
    QCOMPARE(a.size(), 6);
    // Newest on top; 0 and 1 were dropped.
    QCOMPARE(a.at(0)->text(), NewestText(7));
    for (int i = 1; i < 6; ++i)
        QCOMPARE(a.at(i)->text(), OlderText(7 - i));
}

void TstIpPopup::newestLargeOlderGreyWithTime() {
    IpPopup fly;
    fly.AddIpP(Record(0), false);
    fly.AddIpP(Record(1), false);
    fly.AddIpP(Record(2), true);
    const QList<QLabel*> a = Labels(fly);
    QCOMPARE(a.size(), 3);
    // Polishing settles a widget's final font and palette; without it the values read below could
    // be those from before the style was applied.
    for (QLabel* lb : a)
        lb->ensurePolished();

    QCOMPARE(a.at(0)->text(), NewestText(2));
    QCOMPARE(a.at(0)->font().family(), QStringLiteral("Trebuchet MS"));
    QCOMPARE(a.at(0)->font().pixelSize(), 19);
    QVERIFY(a.at(0)->palette().color(QPalette::WindowText) != kGrey);

    for (int i = 1; i < 3; ++i) {
        QLabel* lb = a.at(i);
        QCOMPARE(lb->text(), OlderText(2 - i));
        QVERIFY(lb->text().startsWith(QStringLiteral("3/5/2019 ")));
        // The older items are sized in points and the newest in pixels. Qt answers -1 for the unit
        // a font was not set in, so the two getters cannot be swapped.
        QCOMPARE(lb->font().pointSize(), 10);
        QCOMPARE(lb->palette().color(QPalette::WindowText), kGrey);
    }
}

void TstIpPopup::capCutsOldestAtBottom() {
    IpPopup fly;
    for (int i = 0; i < 6; ++i)
        fly.AddIpP(Record(i), false);
    OpenP(fly);
    QCOMPARE(fly.FlyState(), fsOpen);
    QCOMPARE(fly.height(), 128);
    QCOMPARE(fly.geometry().bottom(),
             QGuiApplication::primaryScreen()->availableGeometry().bottom());
    const QList<QLabel*> a = Labels(fly);
    QCOMPARE(a.size(), 6);
    QCOMPARE(a.first()->y(), 0);
    QCOMPARE(a.first()->text(), NewestText(5));
    // The room under the cap is 98 pixels; the oldest reaches past it.
    QCOMPARE(fly.pnlLabels->height(), 98);
    // bottom() is y + height - 1, so a value equal to the panel's height is already one row below
    // its last visible row. The sixth label still exists and is merely clipped.
    QVERIFY(a.last()->geometry().bottom() >= fly.pnlLabels->height());
    QCOMPARE(a.last()->text(), OlderText(0));
}

void TstIpPopup::longTextStaysOneLine() {
    IpPopup fly;
    const QString sLong = QStringLiteral("a reply that is far too long for one line of the popup "
                                         "and is cut at its right edge");
    fly.AddIpP(Record(0, QStringLiteral("203.0.113.1")), false);
    fly.AddIpP(Record(1, sLong), false);
    const QList<QLabel*> a = Labels(fly);
    for (QLabel* lb : a) {
        QVERIFY(!lb->wordWrap());
        // 287 is the designed width of 293 less the two margins; the popup has not been shown yet.
        QCOMPARE(lb->width(), 287);
        // One line high, the newest in the large face and the older one in the small.
        QVERIFY2(lb->height() < 2 * lb->fontMetrics().lineSpacing(),
                 qPrintable(QString::number(lb->height())));
    }
    // The text is kept whole; what does not fit is cut at the label's right edge.
    QVERIFY(a.first()->text().endsWith(sLong));
    // Proves that the sample really is wider than the label; with a shorter text the one-line
    // checks above would show nothing.
    QVERIFY(a.first()->fontMetrics().horizontalAdvance(a.first()->text()) > 287);
    QCOMPARE(fly.height(), 30 + a[0]->height() + a[1]->height());
    // Measured at the open width, not at the 5-pixel sliver the fly-in starts from.
    const int iHeight = a.first()->height();
    fly.ShowP();
    QCOMPARE(fly.width(), 5);
    QCOMPARE(a.first()->height(), iHeight);
    QCOMPARE(a.first()->width(), 287);
}

void TstIpPopup::faceSubstitute() {
    // The substitute can only be seen where the wanted face is missing and DejaVu Sans is present,
    // so the test is skipped elsewhere.
    if (QFontDatabase::hasFamily(QStringLiteral("Trebuchet MS")))
        QSKIP("Trebuchet MS itself is installed");
    if (!QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans")))
        QSKIP("DejaVu Sans is not installed (scripts/deps.sh installs it)");
    IpPopup fly;
    fly.AddIpP(Record(0, QStringLiteral("203.0.113.1")), false);
    // QFontInfo reports the face that was matched, unlike font().family(), which would repeat the
    // requested name.
    QCOMPARE(QFontInfo(Labels(fly).first()->font()).family(), QStringLiteral("DejaVu Sans"));
    QCOMPARE(QFontInfo(fly.lbCaption->font()).family(), QStringLiteral("DejaVu Sans"));
    // Named, not left to fontconfig's default (which is DejaVu Sans here, but not everywhere).
    QCOMPARE(QFont::substitute(QStringLiteral("Trebuchet MS")).toLower(),
             QStringLiteral("dejavu sans"));
}

void TstIpPopup::labelsArePlainText() {
    IpPopup fly;
    // A QLabel left at its default format would take this for rich text and show a bold x instead
    // of the tags.
    fly.AddIpP(Record(0, QStringLiteral("<b>x</b>")), false);
    QLabel* lb = Labels(fly).first();
    QCOMPARE(lb->textFormat(), Qt::PlainText);
    QVERIFY(lb->text().endsWith(QStringLiteral(": <b>x</b>")));
    // The second record turns the first label into an older item with a stamp in front. The same
    // label object is checked again, as the change must keep both its format and the end of its
    // text.
    fly.AddIpP(Record(1), false);
    QCOMPARE(lb->textFormat(), Qt::PlainText);
    QVERIFY(lb->text().endsWith(QStringLiteral(": <b>x</b>")));
    QCOMPARE(fly.lbCaption->textFormat(), Qt::PlainText);
}

void TstIpPopup::clicksFlyOutAndResetTray_data() {
    QTest::addColumn<QString>("sTarget");
    QTest::addColumn<bool>("fFlyingOut");
    QTest::newRow("caption") << "caption" << false;
    QTest::newRow("X") << "X" << false;
    QTest::newRow("newest item") << "newest" << false;
    QTest::newRow("older item") << "older" << false;
    // The click comes when a fly-out is already running and must count as a click all the same.
    QTest::newRow("item while flying out") << "newest" << true;
}

void TstIpPopup::clicksFlyOutAndResetTray() {
    QFETCH(QString, sTarget);
    QFETCH(bool, fFlyingOut);
    IpPopup fly;
    int iTrayOk = 0;
    fly.OnTrayOk = [&] { ++iTrayOk; };
    fly.AddIpP(Record(0), false);
    fly.AddIpP(Record(1), false);
    OpenP(fly); // FlyOut off: stays open until clicked
    QCOMPARE(fly.FlyState(), fsOpen);
    QVERIFY(!fly.tmWaitForFlyOut->isActive());
    if (fFlyingOut) {
        // Starts the fly-out and takes one step of it by hand. The counter is then set back to 0,
        // so that the check below sees only what the click itself reports.
        fly.FlyOutNow();
        fly.tmFlyOutTimer();
        iTrayOk = 0;
    }
    const int iWidth = fly.width();

    if (sTarget == "X")
        QTest::mouseClick(fly.btnClose, Qt::LeftButton);
    else if (sTarget == "caption")
        QTest::mouseClick(fly.lbCaption, Qt::LeftButton);
    else
        QTest::mouseClick(Labels(fly).at(sTarget == "newest" ? 0 : 1), Qt::LeftButton);

    QCOMPARE(fly.FlyState(), fsFlyOut);
    QVERIFY(fly.tmFlyOut->isActive());
    // Exactly one report, whichever part was clicked; 2 would mean that a click on a child was
    // handled twice.
    QCOMPARE(iTrayOk, 1);
    // The click only starts the fly-out timer; the width changes with the timer's steps, and a
    // click during a fly-out must not make the window jump.
    QCOMPARE(fly.width(), iWidth);
    QCOMPARE(Labels(fly).size(), 2); // flying out keeps the items
}

void TstIpPopup::automaticFlyOutResetsTray() {
    IpPopup fly;
    int iTrayOk = 0;
    fly.OnTrayOk = [&] { ++iTrayOk; };
    fly.SetFlyOutDelaySec(0);
    fly.SetFlyOut(true);
    fly.AddIpP(Record(0), false);
    OpenP(fly);
    // Even with a delay of 0 the timer is still active here, because no event loop has run since
    // it was started. The wait below runs one and lets it fire.
    QVERIFY(fly.tmWaitForFlyOut->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(iTrayOk, 1, 5000);
    // The real timers keep running while the test waits, so the fly-out may be under way or
    // already finished when the report is seen.
    QVERIFY(fly.FlyState() == fsFlyOut || fly.FlyState() == fsClose);
}

void TstIpPopup::clearAndCloseResetsTray() {
    IpPopup fly;
    int iTrayOk = 0;
    fly.OnTrayOk = [&] { ++iTrayOk; };
    fly.AddIpP(Record(0), true);
    // Called in the middle of the fly-in. The checks follow with no event loop between, so the
    // report, the hiding and the removal of the labels must be done on return. Unlike a fly-out,
    // this drops the items.
    fly.ClearAndClose();
    QCOMPARE(iTrayOk, 1);
    QVERIFY(fly.isHidden());
    QVERIFY(Labels(fly).isEmpty());
}

void TstIpPopup::applicationStyleSheetLeavesItAlone() {
    // Set before the popup is built, with a background, text colour and size that all differ from
    // the popup's own, so any rule that got through would show in the checks below.
    qApp->setStyleSheet(QStringLiteral(
        "QWidget { background-color: rgb(255, 0, 0); color: rgb(0, 128, 0); font-size: 7pt; }"
        "QLabel, QFrame { background-color: rgb(255, 0, 0); }"));
    IpPopup fly;
    fly.AddIpP(Record(0, QStringLiteral("a")), false);
    fly.AddIpP(Record(1, QStringLiteral("b")), false);
    OpenP(fly);
    QCOMPARE(fly.FlyState(), fsOpen);

    const QImage img = fly.grab().toImage();
    const int w = img.width(), h = img.height();
    QCOMPARE(img.pixelColor(1, 1), kSkyBlue);                  // the margin
    QCOMPARE(img.pixelColor(w - 2, h - 2), kSkyBlue);          // the margin
    // Row 14 lies within the caption, and column 200 is right of its text and left of the button,
    // which starts at 3 + 265 = 268.
    QCOMPARE(img.pixelColor(200, 14), kSkyBlue);               // pnlMain behind the caption
    QCOMPARE(img.pixelColor(w - 6, h - 6), QColor(Qt::white)); // pnlLabels, right of the text

    const QList<QLabel*> a = Labels(fly);
    QCOMPARE(a.at(0)->font().pixelSize(), 19);
    QCOMPARE(a.at(1)->font().pointSize(), 10);
    QCOMPARE(a.at(1)->palette().color(QPalette::WindowText), kGrey);
}

// Supplies a main() with a QApplication, which the widgets and qApp in cleanup need. The moc
// include after it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TstIpPopup)
#include "tst_ippopup.moc"
