// The day-count model, the replaceable clock and the regional date-time text.

#include "util/DateTime.h"
#include "util/Errors.h"
#include "util/Moment.h"

#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace wanolog;

namespace {

// Builds a moment in the process's own zone, which initTestCase() sets to Berlin. Qt Test calls
// the data functions after initTestCase(), so the rows they make already count in that zone.
QDateTime Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// One millisecond as a fraction of a day, about 1.16e-8. Near day 43529 neighbouring doubles lie
// about 0.0006 ms apart, and in year 9999 about 0.04 ms, so whole milliseconds stay apart over the
// whole tested range.
constexpr double kOneMsec = 1.0 / 86400000.0;

} // namespace

// Checks the conversions between QDateTime, day counts, Moment and text, mostly as data-driven
// pairs in which a _data() slot fills the rows and the slot of the same name runs once for each.
// The time zone is fixed for the whole run; the default locale is shared state that a test sets
// before it asks for patterns or text, and cleanup() puts it back.
class TestDateTime : public QObject {
    Q_OBJECT

    QLocale xStartLocale;
    // qgetenv() gives an empty array both for an unset TZ and for one set to nothing, so
    // cleanupTestCase() unsets the variable in both cases.
    QByteArray sStartTz;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void dayCount_data();
    void dayCount();
    void localTime();
    void roundTrip_data();
    void roundTrip();
    void millisecondRounding_data();
    void millisecondRounding();
    void dayAndTimeOf_data();
    void dayAndTimeOf();
    void decodeRejectsNoNumber_data();
    void decodeRejectsNoNumber();

    void clock();
    void momentOfDayCount_data();
    void momentOfDayCount();

    void formats_data();
    void formats();
    void formatsOfOtherScripts_data();
    void formatsOfOtherScripts();
    void formatsOfEveryLocale();
    void text_data();
    void text();
    void textNotParsed_data();
    void textNotParsed();
    void textOfSkippedWallClockTime();
};

void TestDateTime::initTestCase() {
    xStartLocale = QLocale();
    // A zone with a name and daylight saving, so a zone name in the text would show.
    sStartTz = qgetenv("TZ");
    // The expected values rest on this zone: UTC+1 in March, summer time in July, and a skipped
    // hour on 31 March 2019. It has to be set before the first local QDateTime is made.
    qputenv("TZ", "Europe/Berlin");
}

void TestDateTime::cleanupTestCase() {
    if (sStartTz.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", sStartTz);
}

void TestDateTime::cleanup() {
    // The default locale belongs to the whole process. Qt Test calls this after each row, also
    // when a failed check has left the test function early, so no row passes its locale on to the
    // next.
    QLocale::setDefault(xStartLocale);
}

// Day 0 is 30 December 1899 at midnight, and the fraction is the part of the day gone by: noon on
// the next day is 1 + 0.5 = 1.5.
void TestDateTime::dayCount_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<double>("days");
    QTest::newRow("epoch") << Local(1899, 12, 30) << 0.0;
    QTest::newRow("next noon") << Local(1899, 12, 31, 12) << 1.5;
    QTest::newRow("1 Jan 1900") << Local(1900, 1, 1) << 2.0;
    // Below zero the fraction still runs forward in time: 29 December is day -1, and 06:00 adds a
    // quarter, which gives -0.75. Taking the fraction as a distance from zero would give -1.25
    // instead.
    QTest::newRow("before the epoch, linear") << Local(1899, 12, 29, 6) << -0.75;
    QTest::newRow("5 Mar 2019") << Local(2019, 3, 5) << 43529.0;
    QTest::newRow("5 Mar 2019 18:00") << Local(2019, 3, 5, 18) << 43529.75;
    QTest::newRow("1 Jan year 1") << Local(1, 1, 1) << -693593.0;
    QTest::newRow("31 Dec 9999") << Local(9999, 12, 31) << 2958465.0;
}

void TestDateTime::dayCount() {
    QFETCH(QDateTime, moment);
    QFETCH(double, days);
    // QCOMPARE lets two doubles differ by one part in 10^12, which near day 43529 is roughly 4 ms.
    // The comparison of date-times after it is the one that settles the millisecond.
    QCOMPARE(FromQDateTime(moment), days);
    QCOMPARE(ToQDateTime(days), moment);
    // The date alone is the whole day at or below the count, hence floor and not truncation: -0.75
    // belongs to day -1, while cutting off the fraction would name day 0.
    QCOMPARE(FromDate(moment.date()), std::floor(days));
}

void TestDateTime::localTime() {
    // A moment given in another zone counts by the local wall clock (Berlin: UTC+1 in March).
    const QDateTime utc(QDate(2019, 3, 5), QTime(13, 7, 9), Qt::UTC);
    QCOMPARE(FromQDateTime(utc), FromQDateTime(Local(2019, 3, 5, 14, 7, 9)));
    // A day count holds no zone, so a moment that went in as UTC comes back as local time.
    QCOMPARE(ToQDateTime(FromQDateTime(utc)).timeSpec(), Qt::LocalTime);
}

// The rows sit where a fraction of a day is most easily rounded wrongly: one millisecond before or
// after midnight, counts below zero, and the far years where doubles are coarsest.
void TestDateTime::roundTrip_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::newRow("2019 with ms") << Local(2019, 3, 5, 14, 7, 9, 123);
    QTest::newRow("before 1899") << Local(1812, 6, 24, 23, 59, 59, 999);
    // This is 0.999 s before day 0, a count of about -0.0000116. Its day must come out as -1 and
    // its time of day as nearly a full day, not as a small negative time.
    QTest::newRow("just before the epoch") << Local(1899, 12, 29, 23, 59, 59, 1);
    QTest::newRow("year 1") << Local(1, 1, 1, 0, 0, 0, 1);
    QTest::newRow("year 1 evening") << Local(1, 1, 1, 21, 30, 15, 500);
    QTest::newRow("year 9999") << Local(9999, 12, 31, 23, 59, 59, 999);
    QTest::newRow("leap day") << Local(2000, 2, 29, 12, 0, 0, 0);
}

void TestDateTime::roundTrip() {
    QFETCH(QDateTime, moment);
    // The same count goes three ways that must agree: straight back to a QDateTime, into calendar
    // parts, and from those parts through the two encoders to a new count.
    const TDateTime x = FromQDateTime(moment);
    QCOMPARE(ToQDateTime(x), moment);
    const DateTimeParts p = DecodeDateTime(x);
    QCOMPARE((QList<int>{p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec}),
             (QList<int>{moment.date().year(), moment.date().month(), moment.date().day(),
                         moment.time().hour(), moment.time().minute(), moment.time().second(),
                         moment.time().msec()}));
    // The date gives a whole day and the time a fraction from 0 up to 1, so a plain sum is right
    // before the epoch too.
    TDateTime date = 0, time = 0;
    QVERIFY(TryEncodeDate(p.year, p.month, p.day, date));
    QVERIFY(TryEncodeTime(p.hour, p.minute, p.second, p.msec, time));
    // The sum may differ from the first count in its last bits, so the two are compared as
    // date-times, which hold whole milliseconds.
    QCOMPARE(ToQDateTime(date + time), moment);
}

// A count between two milliseconds goes to the nearer one. Each row adds part of a millisecond to
// an exact moment and names the moment expected back.
void TestDateTime::millisecondRounding_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<double>("extraMsec");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime t = Local(2019, 3, 5, 14, 7, 9, 123);
    QTest::newRow("+0.4 ms stays") << t << 0.4 << t;
    QTest::newRow("+0.6 ms rounds up") << t << 0.6 << Local(2019, 3, 5, 14, 7, 9, 124);
    QTest::newRow("-0.4 ms stays") << t << -0.4 << t;
    // Here the time of day rounds to 86400000 ms, a full day that no QTime can hold, so the carry
    // has to reach the date.
    QTest::newRow("into the next day")
        << Local(2019, 3, 5, 23, 59, 59, 999) << 0.6 << Local(2019, 3, 6);
    QTest::newRow("into the next day, before 1899")
        << Local(1812, 6, 24, 23, 59, 59, 999) << 0.6 << Local(1812, 6, 25);
    // The count drops just below a whole day, so its day is 24 June with 86399999.6 ms gone.
    // Rounding makes that a full day and brings it back to 25 June at midnight.
    QTest::newRow("back from midnight") << Local(1812, 6, 25) << -0.4 << Local(1812, 6, 25);
    QTest::newRow("year 1") << Local(1, 1, 1) << 0.6 << Local(1, 1, 1, 0, 0, 0, 1);
}

void TestDateTime::millisecondRounding() {
    QFETCH(QDateTime, moment);
    QFETCH(double, extraMsec);
    QFETCH(QDateTime, expected);
    QCOMPARE(ToQDateTime(FromQDateTime(moment) + extraMsec * kOneMsec), expected);
}

// Splits a count into a whole day and a time of day that is never negative: -0.75 becomes day -1
// and 0.25, and the two add up to the count again.
void TestDateTime::dayAndTimeOf_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("day");
    QTest::addColumn<double>("time");
    QTest::newRow("positive") << 43529.75 << 43529.0 << 0.75;
    QTest::newRow("whole day") << 2.0 << 2.0 << 0.0;
    QTest::newRow("before the epoch") << -0.75 << -1.0 << 0.25;
    QTest::newRow("year 1 noon") << -693592.5 << -693593.0 << 0.5;
}

void TestDateTime::dayAndTimeOf() {
    QFETCH(double, x);
    QFETCH(double, day);
    QFETCH(double, time);
    QCOMPARE(DayOf(x), day);
    QCOMPARE(TimeOfDay(x), time);
    // The same moment in whole milliseconds: its day, and the time since that day began.
    const Moment m = MomentOf(x);
    QCOMPARE(double(DayOf(m)), day);
    QCOMPARE(StartOfDay(m), MomentOf(day));
    // For 0.75 this is 64800000 ms, or 18 hours. The product is rounded because a fraction of a
    // day need not give an exact whole number in a double.
    QCOMPARE(TimeOfDay(m), Millis(std::llround(time * 86400000.0)));
    QCOMPARE(DayCountOf(m), x);
}

// The first two values are not finite; the third is an ordinary double, but far beyond any
// calendar. A check for NaN and infinity alone would let it through.
void TestDateTime::decodeRejectsNoNumber_data() {
    QTest::addColumn<double>("x");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("+inf") << std::numeric_limits<double>::infinity();
    QTest::newRow("-1e300") << -1e300;
}

void TestDateTime::decodeRejectsNoNumber() {
    QFETCH(double, x);
    // Converting a double that does not fit to an integer is undefined in C++, so the error has to
    // come before any such conversion. DateTimeToStr() must report it in the same way.
    QVERIFY_THROWS_EXCEPTION(EConvertError, DecodeDateTime(x));
    QVERIFY_THROWS_EXCEPTION(EConvertError, DateTimeToStr(x));
}

void TestDateTime::clock() {
    FixedClock fixed(MomentOf(43529.5));
    // The clock is moved through the FixedClock object and read through the base class, so the
    // checks also show that the reader sees each change.
    const Clock& c = fixed;
    QCOMPARE(DayCountOf(c.Now()), 43529.5);
    fixed.Advance(kOneHour);
    QCOMPARE(c.Now(), MomentOf(43529.5) + kOneHour);
    // Day 43529.5 is noon on 5 March 2019, so one hour more is 13:00.
    QCOMPARE(ToQDateTime(c.Now()), QDateTime(QDate(2019, 3, 5), QTime(13, 0)));
    fixed.Set(MomentOf(-693593.0));
    QCOMPARE(DayCountOf(c.Now()), -693593.0);
    // Suspending moves the current time on and adds to the suspended time as well. The hour given
    // to Advance() before must not count as suspended, so exactly two minutes are expected.
    fixed.Suspend(2 * kOneMinute);
    QCOMPARE(c.Suspended(), 2 * kOneMinute);
    QCOMPARE(c.Now(), MomentOf(-693593.0) + 2 * kOneMinute);

    const Clock& system = SystemClock::Instance();
    const Moment before = MomentOf(QDateTime::currentDateTime());
    const Moment now = system.Now();
    const Moment after = MomentOf(QDateTime::currentDateTime());
    // Reading the time before and after needs no tolerance for a slow machine, but it relies on
    // the wall clock not being set back in between.
    QVERIFY(before <= now && now <= after);
    // How long the machine has slept is not known here, so only the sign can be checked.
    QVERIFY(system.Suspended() >= Millis(0));
}

// A moment reads and writes the files' day counts exactly: the value a stamp of the settings
// file or history.log gives turns into the same calendar parts both ways.
void TestDateTime::momentOfDayCount_data() {
    QTest::addColumn<QDateTime>("local");
    QTest::newRow("2026 with milliseconds") << QDateTime(QDate(2026, 3, 1), QTime(8, 0, 0, 1));
    QTest::newRow("just before midnight") << QDateTime(QDate(2124, 12, 31), QTime(23, 59, 59, 999));
    QTest::newRow("before the epoch") << QDateTime(QDate(1850, 6, 1), QTime(12, 30, 15, 250));
    QTest::newRow("year 9999") << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999));
}

void TestDateTime::momentOfDayCount() {
    QFETCH(QDateTime, local);
    const TDateTime x = FromQDateTime(local);
    const Moment m = MomentOf(x);
    QCOMPARE(MomentOf(local), m);
    QCOMPARE(ToQDateTime(m), local);
    // The count made from the moment is compared as a date-time and, in the next check, as text,
    // since its last bits may differ from the first count.
    QCOMPARE(ToQDateTime(DayCountOf(m)), local);
    QCOMPARE(DateTimeToStr(DayCountOf(m)), DateTimeToStr(x));
    // Two neighbouring milliseconds must stay exactly one apart. In the last row the added
    // millisecond leads to 1 January 10000, so a QDateTime just past year 9999 has to be accepted
    // as well.
    QCOMPARE(MomentOf(local.addMSecs(1)) - m, Millis(1));
    QVERIFY_THROWS_EXCEPTION(EConvertError, MomentOf(std::numeric_limits<double>::quiet_NaN()));
}

void TestDateTime::formats_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shortDate");
    QTest::addColumn<QString>("longTime");
    // Two-digit years widened, zone names (and their brackets) dropped.
    QTest::newRow("en_US") << "en_US"
                           << "M/d/yyyy"
                           << "h:mm:ss AP";
    QTest::newRow("de_DE") << "de_DE"
                           << "dd.MM.yyyy"
                           << "HH:mm:ss";
    QTest::newRow("en_GB") << "en_GB"
                           << "dd/MM/yyyy"
                           << "HH:mm:ss";
    QTest::newRow("C") << "C"
                       << "d MMM yyyy"
                       << "HH:mm:ss";
}

void TestDateTime::formats() {
    QFETCH(QString, locale);
    QFETCH(QString, shortDate);
    QFETCH(QString, longTime);
    // The format functions take no argument and follow the default locale, so it must be set
    // before they are called.
    QLocale::setDefault(QLocale(locale));
    QCOMPARE(ShortDateFormat(), shortDate);
    QCOMPARE(LongTimeFormat(), longTime);
}

// The patterns of every locale Qt knows, against what the rules say in regular expressions:
// a run of exactly two y's widened to four; a zone field (with its brackets and the blanks
// around it) one blank.
void TestDateTime::formatsOfEveryLocale() {
    // The lookarounds keep a longer run of y's from matching in part: M/d/yy becomes M/d/yyyy,
    // while a pattern that already has yyyy stays as it is.
    static const QRegularExpression yy(QStringLiteral("(?<!y)yy(?!y)"));
    // The word boundaries keep a t inside a literal word from being taken for a zone field. The
    // blanks go with the field, so HH:mm:ss (t) becomes HH:mm:ss and one blank, which trimmed()
    // then removes.
    static const QRegularExpression tz(QStringLiteral("\\s*[(\\[]?\\bt+\\b[)\\]]?\\s*"));
    const QList<QLocale> all =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    // With an empty list the loop would check nothing and the test would still pass.
    QVERIFY(all.size() > 100);
    for (const QLocale& loc : all) {
        QLocale::setDefault(loc);
        const QString date =
            loc.dateFormat(QLocale::ShortFormat).replace(yy, QStringLiteral("yyyy"));
        // The loop stops at the first mismatch, so the message has to name the locale and the
        // pattern expected.
        QVERIFY2(ShortDateFormat() == date, qPrintable(loc.name() + QLatin1Char(' ') + date));
        const QString time =
            loc.timeFormat(QLocale::LongFormat).replace(tz, QStringLiteral(" ")).trimmed();
        QVERIFY2(LongTimeFormat() == time, qPrintable(loc.name() + QLatin1Char(' ') + time));
    }
}

void TestDateTime::formatsOfOtherScripts_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("fa_IR") << "fa_IR";
    QTest::newRow("ko_KR") << "ko_KR";
    QTest::newRow("ja_JP") << "ja_JP";
}

// What these locales' patterns hold is Qt's data and changes with it; ours is which patterns
// are asked for (the short date, the long time) and what is done to them: a four-digit year,
// no zone name.
void TestDateTime::formatsOfOtherScripts() {
    QFETCH(QString, locale);
    const QLocale loc(locale);
    QLocale::setDefault(loc);
    const QString date = ShortDateFormat();
    QCOMPARE(date.count(QStringLiteral("yyyy")), 1);
    // Together with the check before it, this allows one year field of exactly four letters and no
    // further y.
    QCOMPARE(date.count(QLatin1Char('y')), 4);
    static const QRegularExpression years(QStringLiteral("y+"));
    // Every run of y's is reduced to a single Y on both sides, so all but the width of the year
    // must match Qt's short pattern. The copy is needed because replace() changes the string it is
    // called on.
    QCOMPARE(QString(date).replace(years, QStringLiteral("Y")),
             loc.dateFormat(QLocale::ShortFormat).replace(years, QStringLiteral("Y")));
    QVERIFY(date != loc.dateFormat(QLocale::LongFormat));

    const QString time = LongTimeFormat();
    QVERIFY2(!time.contains(QLatin1Char('t')), qPrintable(time));
    QCOMPARE(time, time.trimmed());
    // The long pattern less its zone field: the seconds are there (the short one has none).
    QString qtLong = loc.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("[(\\[]?\\bt+\\b[)\\]]?"));
    // simplified() turns every kind of white space, no-break blanks included, into plain blanks,
    // which are then removed. Only the blanks may therefore differ, not the fields or their order.
    QCOMPARE(time.simplified().remove(QLatin1Char(' ')),
             qtLong.remove(zone).simplified().remove(QLatin1Char(' ')));
    QVERIFY2(time.contains(QLatin1Char('s')), qPrintable(time));

    // A moment written in that pattern carries its year in four digits.
    const QString text = DateTimeToStr(FromQDateTime(Local(2019, 3, 5, 14, 7, 9)));
    // The year is looked for in the locale's own digits. Without this option toString() could put
    // a group separator into 2019, and the text would not contain it.
    QLocale digits = loc;
    digits.setNumberOptions(QLocale::OmitGroupSeparator);
    QVERIFY2(text.contains(digits.toString(2019)), qPrintable(text));
}

void TestDateTime::text_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("expected"); // empty: only the round trip is checked

    const QDateTime t = Local(2019, 3, 5, 14, 7, 9);
    const QDateTime tMs = Local(2019, 3, 5, 14, 7, 9, 600);
    const QDateTime midnight = Local(2019, 3, 5);
    const QDateTime summer = Local(2019, 7, 1, 9, 5, 0);
    QTest::newRow("en_US") << "en_US" << t << "3/5/2019 2:07:09 PM";
    // The 600 ms are cut off and not rounded, so the second stays 09.
    QTest::newRow("en_US ms dropped") << "en_US" << tMs << "3/5/2019 2:07:09 PM";
    // A time of exactly midnight is left out of the text. One second later it is written in full,
    // as the row for 1812 shows.
    QTest::newRow("en_US midnight") << "en_US" << midnight << "3/5/2019";
    QTest::newRow("en_US summer") << "en_US" << summer << "7/1/2019 9:05:00 AM";
    QTest::newRow("en_US 1899") << "en_US" << Local(1812, 6, 24, 0, 0, 1)
                                << "6/24/1812 12:00:01 AM";
    QTest::newRow("de_DE") << "de_DE" << t << "05.03.2019 14:07:09";
    QTest::newRow("de_DE midnight") << "de_DE" << midnight << "05.03.2019";
    QTest::newRow("de_DE summer") << "de_DE" << summer << "01.07.2019 09:05:00";
    QTest::newRow("de_DE year 9999")
        << "de_DE" << Local(9999, 12, 31, 23, 59, 59) << "31.12.9999 23:59:59";
    QTest::newRow("en_GB") << "en_GB" << tMs << "05/03/2019 14:07:09";
    QTest::newRow("en_GB midnight") << "en_GB" << midnight << "05/03/2019";
    QTest::newRow("C") << "C" << t << "5 Mar 2019 14:07:09";
    QTest::newRow("C midnight") << "C" << midnight << "5 Mar 2019";
    // The year is padded to four digits, so year 1 is written 0001.
    QTest::newRow("C year 1") << "C" << Local(1, 1, 1, 13, 45, 59) << "1 Jan 0001 13:45:59";
    QTest::newRow("de_DE year 1 midnight") << "de_DE" << Local(1, 1, 1) << "01.01.0001";
    QTest::newRow("fa_IR") << "fa_IR" << t << "";
    QTest::newRow("ko_KR") << "ko_KR" << tMs << "";
    QTest::newRow("ja_JP") << "ja_JP" << summer << "";
}

void TestDateTime::text() {
    QFETCH(QString, locale);
    QFETCH(QDateTime, moment);
    QFETCH(QString, expected);
    QLocale::setDefault(QLocale(locale));

    const QString text = DateTimeToStr(FromQDateTime(moment));
    if (!expected.isEmpty())
        QCOMPARE(text, expected);
    const QString zone = moment.timeZoneAbbreviation();
    // Every string contains the empty string, so an empty abbreviation would make the next check
    // fail whatever the text is.
    QVERIFY(!zone.isEmpty());
    QVERIFY2(!text.contains(zone), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("GMT")) && !text.contains(QLatin1String("UTC")),
             qPrintable(text));
    QCOMPARE(text, text.trimmed());

    // Read back to the same second; the date alone reads back as exactly midnight.
    TDateTime back = -1;
    QVERIFY2(TryStrToDateTime(text, back), qPrintable(text));
    // The text carries no milliseconds, so 14:07:09.600 is expected back as 14:07:09.
    const QDateTime toSecond(
        moment.date(), QTime(moment.time().hour(), moment.time().minute(), moment.time().second()));
    QCOMPARE(ToQDateTime(back), toSecond);
    if (moment.time() == QTime(0, 0))
        QCOMPARE(back, FromDate(moment.date()));
}

// Covers text with nothing in it, values outside the calendar or the clock, and text that only
// begins well or follows another locale's order. Parsing must take the whole text in the form of
// the default locale.
void TestDateTime::textNotParsed_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "en_US"
                           << "";
    QTest::newRow("blanks") << "de_DE"
                            << "   ";
    QTest::newRow("garbage") << "en_US"
                             << "garbage";
    QTest::newRow("no such date") << "de_DE"
                                  << "32.13.2019";
    QTest::newRow("hour 25") << "de_DE"
                             << "05.03.2019 25:00:00";
    QTest::newRow("trailing junk") << "en_GB"
                                   << "05/03/2019 14:07:09 x";
    QTest::newRow("other locale's form") << "de_DE"
                                         << "3/5/2019 2:07:09 PM";
}

void TestDateTime::textNotParsed() {
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(locale));
    // An arbitrary value that a failed call must leave untouched, so a caller may keep its own
    // default in the output variable.
    TDateTime out = 12345.5;
    QVERIFY(!TryStrToDateTime(text, out));
    QCOMPARE(out, 12345.5);
}

void TestDateTime::textOfSkippedWallClockTime() {
    // 02:30 on 31 Mar 2019 does not exist in Berlin; as a day count it still does
    // (a sum of times can land there) and its text must read back.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    TDateTime date = 0, time = 0;
    // The encoders work on the bare parts and know no zone, so they can make a count for a time
    // that the local clock skips.
    QVERIFY(TryEncodeDate(2019, 3, 31, date));
    QVERIFY(TryEncodeTime(2, 30, 0, 0, time));
    const QString text = DateTimeToStr(date + time);
    QCOMPARE(text, QStringLiteral("31.03.2019 02:30:00"));
    TDateTime back = 0;
    QVERIFY(TryStrToDateTime(text, back));
    const DateTimeParts p = DecodeDateTime(back);
    // The parts are compared directly, because a local QDateTime cannot hold 02:30 on this day and
    // would bring in Qt's own handling of the gap.
    QCOMPARE((QList<int>{p.year, p.month, p.day, p.hour, p.minute, p.second}),
             (QList<int>{2019, 3, 31, 2, 30, 0}));
}

// Nothing here needs a window, so the tests run under a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_datetime.moc"
