// What the history list's rows show (three columns, shortening, plain lines, errors),
// and how the delegate paints them.

#include "gui/HistoryDelegate.h"
#include "history/HistoryData.h"
#include "util/Errors.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QtTest>

using namespace wanolog;

namespace {

// The well-formed record that most tests share, used both as the row under test and as the newer
// row above another one.
const QString kLine = QStringLiteral("20190305140709;1;203.0.113.7;Check by interval");
const QString kBad = QStringLiteral("20190230140709;1;198.51.100.2;Check by time"); // 30 February

// The size is given in pixels, so it does not depend on the screen's resolution. Qt substitutes
// another family if this one is not installed, which is why the tests measure text with the font's
// metrics and do not assume widths.
QFont ListFont() {
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    return f;
}

// The test tables hold the caps as a QList because the comma in std::array<int, 3> would split the
// arguments of the QFETCH macro. The list must have at least three entries.
std::array<int, 3> Caps(const QList<int>& l) {
    return {l[0], l[1], l[2]};
}

// Gets the expected message from the parser itself, so the tests need not repeat its wording. An
// empty result means that the line can be read.
QString ParseError(const QString& line) {
    try {
        HistoryRecord::FromLine(line);
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return QString();
}

// The rows of lines as history.log has them, newest first.
void AddFileLines(QListWidget& lw, const QStringList& lines) {
    for (const QString& line : lines)
        lw.addItem(new HistoryItem(HistoryRow::FromFileLine(line)));
}

HistoryRowTexts RowTexts(const QString& line, const QString* newer, int listWidth,
                         const std::array<int, 3>& caps, const QFontMetrics& fm) {
    const HistoryRow newerRow = newer ? HistoryRow::FromFileLine(*newer) : HistoryRow();
    return HistoryRowTextsF(HistoryRow::FromFileLine(line), newer ? &newerRow : nullptr, listWidth,
                            caps, fm);
}

// The comparison is exact and includes alpha. A result of 0 means the image is one flat colour; a
// result equal to the area means that colour does not occur at all.
int PixelsOtherThan(const QImage& img, QRgb c) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixel(x, y) != c;
    return n;
}

} // namespace

class TstHistoryDelegate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rows_data();
    void rows();
    void shortenRoundByRound();
    void columnWidths_data();
    void columnWidths();
    void measuredCaps();
    void paintRows();
    void listRendersThroughDelegate();
    void messagesStayWhole_data();
    void messagesStayWhole();
    void recordRowToTheSecond();

private:
    QImage PaintRow(HistoryDelegate& d, QListWidget& lw, int row, QStyle::State extra) const;
};

void TstHistoryDelegate::initTestCase() {
    // A regional format with fixed digits: "05.03.2019 14:07:09".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void TstHistoryDelegate::cleanupTestCase() {
    QLocale::setDefault(QLocale::c());
}

// A separate flag says whether there is a newer row, because an empty string is itself a possible
// line. rows() turns the flag into a pointer or null.
void TstHistoryDelegate::rows_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("hasNewer");
    QTest::addColumn<QString>("newer");
    QTest::addColumn<int>("listWidth");
    QTest::addColumn<QList<int>>("caps");
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QStringList>("texts"); // the plain text, or the three columns
    QTest::addColumn<bool>("error");

    // A list 5000 pixels wide has shares of 2000, 2000 and 1000 pixels, so these caps decide the
    // widths and are roomy enough for the texts to stay whole.
    const QList<int> wide{1000, 1000, 1000};
    const QString err = QStringLiteral("Error: Cannot write history file "
                                       "/home/u/Documents/wanolog/history.log: Permission denied");

    QTest::newRow("row 0 without duration")
        << kLine << false << QString() << 5000 << wide << false
        << QStringList{"New IP: 203.0.113.7", "05.03.2019 14:07:09", "Check by interval"} << false;
    // The duration runs from this row to the newer one: 17:12:09 minus 14:07:09 is 3h5m. It is
    // added to the stamp in the second column after three blanks.
    QTest::newRow("3 h 5 min before the newer row")
        << kLine << true << "20190305171209;1;198.51.100.2;Check by time" << 5000 << wide << false
        << QStringList{"New IP: 203.0.113.7", "05.03.2019 14:07:09   3h5m", "Check by interval"}
        << false;
    QTest::newRow("midnight shows the date alone")
        << "20190308000000;2;72h0m;Check by time" << false << QString() << 5000 << wide << false
        << QStringList{"IP fix for: 72h0m", "08.03.2019", "Check by time"} << false;
    // At width 50 the columns would get 20, 20 and 10 pixels, yet a plain line is neither split
    // nor shortened.
    QTest::newRow("plain line whole however narrow")
        << err << true << kLine << 50 << wide << true << QStringList{err} << false;
    // A line with a valid stamp but kind 0 is shown as it stands in the log, with its stamp and
    // semicolons.
    QTest::newRow("kind-0 line drawn raw")
        << "20190305140709;0;a;b" << false << QString() << 50 << wide << true
        << QStringList{"20190305140709;0;a;b"} << false;
    QTest::newRow("kind field no number") << "20190305140709;x;a;b" << true << kLine << 5000 << wide
                                          << true << QStringList{"20190305140709;x;a;b"} << false;
    QTest::newRow("empty line") << "" << true << kLine << 5000 << wide << true << QStringList{""}
                                << false;
    // With a cap of 0 no text can fit, so shortening runs to its end. It must stop at one
    // character and three dots.
    QTest::newRow("abcdefgh in a column too narrow")
        << "20190305140709;1;1.2.3.4;abcdefgh" << false << QString() << 5000
        << QList<int>{1000, 1000, 0} << false
        << QStringList{"New IP: 1.2.3.4", "05.03.2019 14:07:09", "a..."} << false;
    // Four characters are the lower limit: "a..." is just as long, so shortening would gain
    // nothing and the text stays whole although it does not fit.
    QTest::newRow("4 characters never shortened")
        << "20190305140709;1;1.2.3.4;abcd" << false << QString() << 5000
        << QList<int>{1000, 1000, 0} << false
        << QStringList{"New IP: 1.2.3.4", "05.03.2019 14:07:09", "abcd"} << false;
    QTest::newRow("5 characters shortened once")
        << "20190305140709;1;1.2.3.4;abcde" << false << QString() << 5000
        << QList<int>{1000, 1000, 0} << false
        << QStringList{"New IP: 1.2.3.4", "05.03.2019 14:07:09", "a..."} << false;
    QTest::newRow("bad stamp") << kBad << true << kLine << 5000 << wide << false << QStringList{}
                               << true;
    // The line itself is good, but its duration needs the newer row's stamp, so an unreadable
    // newer row makes this one fail too.
    QTest::newRow("row below a bad stamp")
        << kLine << true << kBad << 5000 << wide << false << QStringList{} << true;
    // A plain line shows no duration, and still the newer row's error takes the place of its text.
    QTest::newRow("plain row below a bad stamp")
        << err << true << kBad << 5000 << wide << false << QStringList{} << true;
    // Year 1 at midnight minus 5 March 2019 14:07:09: 737122 days and 14 h 7 min 9 s.
    QTest::newRow("newer plain line gives a negative span")
        << kLine << true << "Error: Connection refused" << 5000 << wide << false
        << QStringList{"New IP: 203.0.113.7", "05.03.2019 14:07:09   -17690942h7m",
                       "Check by interval"}
        << false;
    // 13:07:09 minus 14:07:09 is minus one hour. The sign is written once, in front of the hours.
    QTest::newRow("clock set back between records")
        << kLine << true << "20190305130709;1;198.51.100.2;Manual check" << 5000 << wide << false
        << QStringList{"New IP: 203.0.113.7", "05.03.2019 14:07:09   -1h0m", "Check by interval"}
        << false;
}

void TstHistoryDelegate::rows() {
    QFETCH(QString, line);
    QFETCH(bool, hasNewer);
    QFETCH(QString, newer);
    QFETCH(int, listWidth);
    QFETCH(QList<int>, caps);
    QFETCH(bool, plain);
    QFETCH(QStringList, texts);
    QFETCH(bool, error);

    const QFontMetrics fm(ListFont());
    const HistoryRowTexts r =
        RowTexts(line, hasNewer ? &newer : nullptr, listWidth, Caps(caps), fm);
    if (error) {
        const QString expected = ParseError(line).isEmpty() ? ParseError(newer) : ParseError(line);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(r.error, expected);
        QVERIFY(!r.fPlain);
        QVERIFY(r.sPlain.isEmpty());
        QCOMPARE(QStringList({r.asCol[0], r.asCol[1], r.asCol[2]}), QStringList({"", "", ""}));
        return;
    }
    QCOMPARE(r.error, QString());
    QCOMPARE(r.fPlain, plain);
    if (plain) {
        QCOMPARE(r.sPlain, texts[0]);
        QVERIFY(!r.sPlain.isNull());
    } else {
        QCOMPARE(QStringList({r.asCol[0], r.asCol[1], r.asCol[2]}), texts);
    }
}

void TstHistoryDelegate::shortenRoundByRound() {
    const QFontMetrics fm(ListFont());
    const QString line = QStringLiteral("20190305140709;1;1.2.3.4;abcdefgh");
    const QStringList rounds{"abcdefgh", "abcd...", "abc...", "ab...", "a..."};
    // Each round must be narrower than the one before, or the widths below prove nothing.
    for (int i = 1; i < rounds.size(); ++i)
        QVERIFY(fm.horizontalAdvance(rounds[i]) < fm.horizontalAdvance(rounds[i - 1]));
    for (const QString& expected : rounds) {
        const int w = fm.horizontalAdvance(expected);
        // Just wide enough for this round's text: the loop stops there.
        QCOMPARE(RowTexts(line, nullptr, 5000, {1000, 1000, w}, fm).asCol[2], expected);
        // One pixel less takes it one round further (the last round is as short as it gets).
        const QString next = expected == "a..." ? expected : rounds[rounds.indexOf(expected) + 1];
        QCOMPARE(RowTexts(line, nullptr, 5000, {1000, 1000, w - 1}, fm).asCol[2], next);
    }
}

void TstHistoryDelegate::columnWidths_data() {
    QTest::addColumn<int>("listWidth");
    QTest::addColumn<QList<int>>("caps");
    QTest::addColumn<QList<int>>("widths");
    // A column gets the smaller of its cap and its share of the list's width, and the shares are
    // 40, 40 and 20 percent. A width of 200 gives 80, 80 and 40, all below the caps.
    const QList<int> caps{150, 180, 60};
    QTest::newRow("wide list: caps") << 5000 << caps << caps;
    QTest::newRow("narrow list: shares") << 200 << caps << QList<int>{80, 80, 40};
    // The exact shares are 79.6, 79.6 and 39.8. Each is rounded down, and the two pixels left over
    // go to no column.
    QTest::newRow("remainder dropped") << 199 << caps << QList<int>{79, 79, 39};
    // The shares are 168, 168 and 84, so the caps hold the first column at 150 and the third at
    // 60, while the second keeps its share.
    QTest::newRow("some capped, some shared") << 420 << caps << QList<int>{150, 168, 60};
}

// The caps are the widths of three sample texts: an address of 15 characters and 10
// blanks, a stamp with its duration of 32 characters, and 20 blanks. In a font of fixed
// pitch, 6 pixels a character, that is 150, 192 and 120 pixels.
void TstHistoryDelegate::measuredCaps() {
    QFont mono(QStringLiteral("Liberation Mono"));
    mono.setPixelSize(10);
    // QFontInfo names the font really in use. A substitute therefore fails here, before the width
    // checks can give a puzzling result.
    QCOMPARE(QFontInfo(mono).family(), QStringLiteral("Liberation Mono"));
    QCOMPARE(QFontMetrics(mono).horizontalAdvance(QStringLiteral("0123456789")), 60);
    const std::array<int, 3> caps = HistoryColWidthsF(QFontMetrics(mono));
    QCOMPARE((QList<int>{caps[0], caps[1], caps[2]}), (QList<int>{150, 192, 120}));
}

void TstHistoryDelegate::columnWidths() {
    QFETCH(int, listWidth);
    QFETCH(QList<int>, caps);
    QFETCH(QList<int>, widths);
    const HistoryRowTexts r =
        RowTexts(kLine, nullptr, listWidth, Caps(caps), QFontMetrics(ListFont()));
    QCOMPARE((QList<int>{r.aiColW[0], r.aiColW[1], r.aiColW[2]}), widths);
}

// Calls paint() directly, without a visible list, so that a test can choose the state flags
// freely. Magenta marks the pixels the delegate has not touched.
QImage TstHistoryDelegate::PaintRow(HistoryDelegate& d, QListWidget& lw, int row,
                                    QStyle::State extra) const {
    QStyleOptionViewItem opt;
    opt.initFrom(&lw);
    opt.widget = &lw;
    opt.font = lw.font();
    opt.rect = QRect(0, 0, lw.width(), kHistoryRowHeight);
    // Set after initFrom(), which would otherwise leave the state of the widget, and that one is
    // not shown. State_Active goes with the Active palette group the tests take their colours
    // from.
    opt.state = QStyle::State_Enabled | QStyle::State_Active | extra;
    QImage img(opt.rect.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::magenta);
    QPainter p(&img);
    d.paint(&p, opt, lw.model()->index(row, 0));
    // The painter has to let go of the image before it is returned.
    p.end();
    return img;
}

void TstHistoryDelegate::paintRows() {
    QListWidget lw;
    lw.setFont(ListFont());
    lw.resize(600, 120);
    std::array<int, 3> caps = HistoryColWidthsF(QFontMetrics(lw.font()));
    HistoryDelegate d(&caps);
    QStringList errors;
    d.OnError = [&errors](const QString& m) { errors << m; };
    AddFileLines(lw, {"20190305171209;1;198.51.100.2;Check by time", kLine, kBad, kLine});

    const QRgb base = lw.palette().color(QPalette::Active, QPalette::Base).rgb();
    const QRgb highlight = lw.palette().color(QPalette::Active, QPalette::Highlight).rgb();
    QVERIFY(base != highlight);

    // A good row: background everywhere, text somewhere, no error.
    const QImage good = PaintRow(d, lw, 1, {});
    QCOMPARE(errors, QStringList{});
    QCOMPARE(PixelsOtherThan(good, Qt::magenta), good.width() * good.height());
    QVERIFY(PixelsOtherThan(good, base) > 0);
    QCOMPARE(good.pixel(good.width() - 2, 6), base); // columns stop at their caps

    // Selected: the highlight brush; with the focus the frame is added.
    const QImage selected = PaintRow(d, lw, 1, QStyle::State_Selected);
    QCOMPARE(selected.pixel(selected.width() - 2, 6), highlight);
    const QImage focused = PaintRow(d, lw, 1, QStyle::State_Selected | QStyle::State_HasFocus);
    QVERIFY(focused != selected);
    QCOMPARE(errors, QStringList{});

    // The bad row and the one below it: background alone, no frame, the message reported.
    const QImage bad = PaintRow(d, lw, 2, QStyle::State_Selected | QStyle::State_HasFocus);
    QCOMPARE(PixelsOtherThan(bad, highlight), 0);
    QCOMPARE(errors, QStringList{ParseError(kBad)});
    const QImage below = PaintRow(d, lw, 3, QStyle::State_HasFocus);
    QCOMPARE(PixelsOtherThan(below, base), 0);
    QCOMPARE(errors, (QStringList{ParseError(kBad), ParseError(kBad)}));

    // Row 0 has no newer neighbour and draws normally.
    PaintRow(d, lw, 0, {});
    QCOMPARE(errors.size(), 2);
}

void TstHistoryDelegate::listRendersThroughDelegate() {
    QListWidget lw;
    lw.setFont(ListFont());
    lw.resize(400, 150);
    std::array<int, 3> caps = HistoryColWidthsF(QFontMetrics(lw.font()));
    auto* d = new HistoryDelegate(&caps, &lw);
    lw.setItemDelegate(d);
    QStringList errors;
    d->OnError = [&errors](const QString& m) { errors << m; };
    AddFileLines(lw, {"20190305171209;1;198.51.100.2;Check by time", kLine, kBad, kLine,
                      "Error: Connection refused"});
    lw.show();
    QVERIFY(QTest::qWaitForWindowExposed(&lw));

    // Fixed row height; rows as wide as the list's viewport.
    QCOMPARE(lw.visualItemRect(lw.item(0)).height(), kHistoryRowHeight);
    QCOMPARE(lw.visualItemRect(lw.item(0)).width(), lw.viewport()->width());

    errors.clear();
    QImage img(lw.size(), QImage::Format_ARGB32_Premultiplied);
    lw.render(&img);
    // Only the bad row and the row below it fail; each row is drawn once.
    QCOMPARE(errors, (QStringList{ParseError(kBad), ParseError(kBad)}));
}

// A message of the session is a plain row whatever its text holds: one with a record's
// fields in it is not drawn as a record, and beside a record it reads as year 1.
void TstHistoryDelegate::messagesStayWhole_data() {
    QTest::addColumn<QString>("message");
    QTest::newRow("a record's fields") << "Error: disk;1;203.0.113.9;full";
    QTest::newRow("a stamp first") << "20190305140709;2;72h0m;Check by time";
    QTest::newRow("a bad stamp first") << "20190230140709;1;198.51.100.2;Check by time";
}

void TstHistoryDelegate::messagesStayWhole() {
    QFETCH(QString, message);
    const QFontMetrics fm(ListFont());
    const HistoryRow plain = HistoryRow::Plain(message);
    const HistoryRowTexts alone = HistoryRowTextsF(plain, nullptr, 5000, {1000, 1000, 1000}, fm);
    QCOMPARE(alone.error, QString());
    QVERIFY(alone.fPlain);
    QCOMPARE(alone.sPlain, message);
    const HistoryRowTexts below =
        HistoryRowTextsF(HistoryRow::FromFileLine(kLine), &plain, 5000, {1000, 1000, 1000}, fm);
    QCOMPARE(below.error, QString());
    QCOMPARE(below.asCol[1], QStringLiteral("05.03.2019 14:07:09   -17690942h7m"));
}

// A record of the session is drawn as the file keeps it: its span to the row above is
// measured from whole seconds, as it is after a restart.
void TstHistoryDelegate::recordRowToTheSecond() {
    TDateTime when = 0, fraction = 0;
    QVERIFY(TryEncodeDate(2019, 3, 5, when));
    QVERIFY(TryEncodeTime(14, 7, 9, 999, fraction));
    const HistoryRow row = HistoryRow::Of(
        HistoryRecord::Create(HistoryKind::NewAddress, when + fraction,
                              QStringLiteral("203.0.113.7"), QStringLiteral("Check by interval")));
    QCOMPARE(row.Text(), kLine);
    // 30.5 s later by the clock, 31 s later by the stamps: the minute rounds up.
    const HistoryRow newer = HistoryRow::FromFileLine("20190305140840;0;x;y");
    const HistoryRowTexts r =
        HistoryRowTextsF(row, &newer, 5000, {1000, 1000, 1000}, QFontMetrics(ListFont()));
    QCOMPARE(r.asCol[1], QStringLiteral("05.03.2019 14:07:09   2min"));
    QCOMPARE(
        r.asCol[1],
        RowTexts(kLine, &newer.text, 5000, {1000, 1000, 1000}, QFontMetrics(ListFont())).asCol[1]);
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TstHistoryDelegate)
#include "tst_historydelegate.moc"
