// Stamps, duration text, version text and the small integer and trim readers.

#include "Version.h"
#include "util/Checked.h"
#include "util/Errors.h"
#include "util/TextFormats.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace wanolog;

Q_DECLARE_METATYPE(wanolog::FileVersion)

namespace {

// A real local moment with a fraction of a second, so differences carry the rounding
// error of the program's own arithmetic.
QDateTime Local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// The local moment that lies `secs` wall-clock seconds after `base`, whatever the zone.
QDateTime WallClockAdd(const QDateTime& base, qint64 secs) {
    const QDateTime utc = QDateTime(base.date(), base.time(), Qt::UTC).addSecs(secs);
    return QDateTime(utc.date(), utc.time());
}

QString EConvertMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const EConvertError& e) {
        return e.Message();
    }
    return QString();
}

} // namespace

class TestTextFormats : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { SetFileVersionSource({}); }

    void durationText_data();
    void durationText();
    void durationTextFullRange();
    void durationTextRejectsNoNumber_data();
    void durationTextRejectsNoNumber();

    void stampOfYearOne();
    void stampParts();
    void stampParse_data();
    void stampParse();
    void stampInvalid_data();
    void stampInvalid();
    void stampRoundTrip_data();
    void stampRoundTrip();

    void versionText_data();
    void versionText();
    void versionBuiltIn();

    void strToIntDef_data();
    void strToIntDef();
    void trim_data();
    void trim();

    void checkedArithmetic();
    void errorTexts();
};

void TestTextFormats::durationText_data() {
    QTest::addColumn<qint64>("secs");
    QTest::addColumn<QString>("text");

    constexpr qint64 M = 60, H = 3600, D = 86400;
    QTest::newRow("0 s") << qint64(0) << "0min";
    QTest::newRow("30 s") << qint64(30) << "0min";
    QTest::newRow("31 s") << qint64(31) << "1min";
    QTest::newRow("45 min 30 s") << 45 * M + 30 << "45min";
    QTest::newRow("45 min 31 s") << 45 * M + 31 << "46min";
    QTest::newRow("59 min 40 s") << 59 * M + 40 << "60min";
    QTest::newRow("1 h 0 min") << H << "1h0m";
    QTest::newRow("1 h 15 min") << H + 15 * M << "1h15m";
    QTest::newRow("1 h 59 min 31 s") << H + 59 * M + 31 << "1h60m";
    QTest::newRow("2 h") << 2 * H << "2h0m";
    QTest::newRow("2 h 5 min 45 s") << 2 * H + 5 * M + 45 << "2h6m";
    QTest::newRow("2 h 59 min 31 s") << 2 * H + 59 * M + 31 << "2h60m";
    QTest::newRow("1 d 3 h 7 min 10 s") << D + 3 * H + 7 * M + 10 << "27h7m";
    QTest::newRow("4 d") << 4 * D << "96h0m";
    QTest::newRow("4 d 1 min") << 4 * D + M << "96h1m";

    QTest::newRow("-20 s rounds to zero") << qint64(-20) << "0min";
    QTest::newRow("-30 s rounds to zero") << qint64(-30) << "0min";
    QTest::newRow("-31 s") << qint64(-31) << "-1min";
    QTest::newRow("-45 min 31 s") << -(45 * M + 31) << "-46min";
    QTest::newRow("-1 h 15 min") << -(H + 15 * M) << "-1h15m";
    QTest::newRow("-3 h 5 min") << -(3 * H + 5 * M) << "-3h5m";
    QTest::newRow("-4 d") << -4 * D << "-96h0m";
}

void TestTextFormats::durationText() {
    QFETCH(qint64, secs);
    QFETCH(QString, text);

    // As a fraction of a day, the way a literal span would be written.
    QCOMPARE(DurationText(static_cast<double>(secs) / 86400.0), text);
    constexpr double kOneMsDays = 1.0 / 86400.0 / 1000;
    QCOMPARE(DurationText(static_cast<double>(secs * 1000) * kOneMsDays), text);
    // As whole milliseconds, the way the engine's spans are.
    QCOMPARE(DurationText(Millis(secs * 1000)), text);

    // As the difference of two real moments, the way the program gets its spans:
    // the day counts are large, so the difference carries rounding error.
    const QList<QDateTime> bases = {Local(2019, 1, 8, 10, 17, 43, 250), Local(1, 1, 1, 0, 0, 0),
                                    Local(1850, 6, 1, 23, 59, 59, 999),
                                    Local(9999, 12, 20, 8, 0, 0, 999)};
    for (const QDateTime& base : bases) {
        if (secs < 0 && base.date().year() == 1)
            continue; // no moment before year 1
        const QDateTime early = secs >= 0 ? base : WallClockAdd(base, secs);
        const QDateTime late = secs >= 0 ? WallClockAdd(base, secs) : base;
        const TDateTime span = secs >= 0 ? FromQDateTime(late) - FromQDateTime(early)
                                         : FromQDateTime(early) - FromQDateTime(late);
        QVERIFY2(DurationText(span) == text,
                 qPrintable(base.toString(Qt::ISODateWithMs) + " gives " + DurationText(span)));
        // The same as whole milliseconds, as the engine subtracts its moments.
        const Millis ms =
            secs >= 0 ? MomentOf(late) - MomentOf(early) : MomentOf(early) - MomentOf(late);
        QVERIFY2(DurationText(ms) == text,
                 qPrintable(base.toString(Qt::ISODateWithMs) + " gives " + DurationText(ms)));
    }
}

void TestTextFormats::durationTextFullRange() {
    // The widest span the calendar allows, both ways, and the spans a plain line (year 1)
    // next to a record produces.
    const TDateTime first = FromQDateTime(Local(1, 1, 1, 0, 0, 0));
    const TDateTime last = FromQDateTime(Local(9999, 12, 31, 23, 59, 59));
    QCOMPARE(DurationText(last - first), QStringLiteral("87649415h60m"));
    QCOMPARE(DurationText(first - last), QStringLiteral("-87649415h60m"));
    const TDateTime record = FromQDateTime(Local(2019, 3, 5, 14, 7, 9));
    // 737122 days from 1 Jan 0001 to 5 Mar 2019.
    QCOMPARE(DurationText(first - record), QStringLiteral("-17690942h7m"));
}

void TestTextFormats::durationTextRejectsNoNumber_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<bool>("nan");
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << true;
    QTest::newRow("+inf") << std::numeric_limits<double>::infinity() << false;
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << false;
    QTest::newRow("1e300") << 1e300 << false;
    QTest::newRow("-1e300") << -1e300 << false;
    QTest::newRow("above 1e8 days") << 1.0000001e8 << false;
}

void TestTextFormats::durationTextRejectsNoNumber() {
    QFETCH(double, x);
    QFETCH(bool, nan);
    if (nan)
        QVERIFY_THROWS_EXCEPTION(EConvertError, DurationText(x));
    else
        QVERIFY_THROWS_EXCEPTION(EOverflowError, DurationText(x));
}

void TestTextFormats::stampOfYearOne() {
    QCOMPARE(DateTimeStamp(FromDate(QDate(1, 1, 1))), QStringLiteral("00010101000000"));
    QCOMPARE(DateTimeStamp(FromQDateTime(Local(999, 2, 3, 4, 5, 6))),
             QStringLiteral("09990203040506"));
}

void TestTextFormats::stampParts() {
    // The fraction of a second is dropped, not rounded.
    const TDateTime x = FromQDateTime(Local(2019, 3, 5, 14, 7, 9, 999));
    QCOMPARE(DateStamp(x), QStringLiteral("20190305"));
    QCOMPARE(TimeStamp(x), QStringLiteral("140709"));
    QCOMPARE(DateTimeStamp(x), QStringLiteral("20190305140709"));
    QCOMPARE(TimeStamp(FromQDateTime(Local(2019, 3, 5, 0, 0, 0))), QStringLiteral("000000"));
}

void TestTextFormats::stampParse_data() {
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QDateTime>("expected");

    const QDateTime march5 = Local(2019, 3, 5, 14, 7, 9);
    QTest::newRow("14 characters") << "20190305140709" << march5;
    QTest::newRow("15, blank at 9") << "20190305 140709" << march5;
    QTest::newRow("15, T at 9") << "20190305T140709" << march5;
    QTest::newRow("beyond 15 ignored") << "20190305 140709;junk" << march5;
    QTest::newRow("letters in month") << "2019ab05140709" << Local(2019, 1, 5, 14, 7, 9);
    QTest::newRow("letters in time") << "20190305zz0709" << Local(2019, 3, 5, 0, 7, 9);
    QTest::newRow("year only") << "2019" << Local(2019, 1, 1, 0, 0, 0);
    QTest::newRow("empty") << "" << Local(1, 1, 1, 0, 0, 0);
    QTest::newRow("ordinary text") << "Error: something" << Local(1, 1, 1, 0, 0, 0);
    QTest::newRow("year 1 noon") << "00010101120000" << Local(1, 1, 1, 12, 0, 0);
    QTest::newRow("last second") << "99991231235959" << Local(9999, 12, 31, 23, 59, 59);
    QTest::newRow("leap day") << "20200229000000" << Local(2020, 2, 29, 0, 0, 0);
}

void TestTextFormats::stampParse() {
    QFETCH(QString, stamp);
    QFETCH(QDateTime, expected);
    const TDateTime x = DateTimeStampToDateTime(stamp);
    QCOMPARE(ToQDateTime(x), expected);
    QCOMPARE(DateStampToDate(stamp.left(8)), FromDate(expected.date()));
}

void TestTextFormats::stampInvalid_data() {
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("which");

    QTest::newRow("30 February") << "20190230140709"
                                 << "date";
    QTest::newRow("29 February 2019") << "20190229140709"
                                      << "date";
    QTest::newRow("month 13") << "20191305140709"
                              << "date";
    QTest::newRow("day 0") << "20190300140709"
                           << "date";
    QTest::newRow("year 0") << "00000305140709"
                            << "date";
    QTest::newRow("negative month") << "2019-305140709"
                                    << "date";
    QTest::newRow("negative year") << "-0190305140709"
                                   << "date";
    QTest::newRow("hour 24") << "20190305240709"
                             << "time";
    QTest::newRow("minute 60") << "20190305146009"
                               << "time";
    QTest::newRow("second 60") << "20190305140760"
                               << "time";
    QTest::newRow("negative hour") << "20190305-10709"
                                   << "time";
    // Any length but 14 takes the time from position 10: here "4070", hour 40.
    QTest::newRow("13 characters") << "2019030514070"
                                   << "time";
    // The date is worked out first.
    QTest::newRow("both bad") << "20191305240709"
                              << "date";
}

void TestTextFormats::stampInvalid() {
    QFETCH(QString, stamp);
    QFETCH(QString, which);
    const QString message = EConvertMessage([&] { DateTimeStampToDateTime(stamp); });
    QVERIFY2(!message.isEmpty(), "no EConvertError");
    const QString other = which == QLatin1String("date") ? "time" : "date";
    QVERIFY2(message.contains(which, Qt::CaseInsensitive), qPrintable(message));
    QVERIFY2(!message.contains(other, Qt::CaseInsensitive), qPrintable(message));
}

void TestTextFormats::stampRoundTrip_data() {
    QTest::addColumn<QDateTime>("moment");
    QTest::newRow("year 1 with a time") << Local(1, 1, 1, 13, 45, 59);
    QTest::newRow("before 1899") << Local(1812, 6, 24, 5, 6, 7);
    QTest::newRow("epoch") << Local(1899, 12, 30, 0, 0, 0);
    QTest::newRow("2019") << Local(2019, 3, 5, 14, 7, 9);
    QTest::newRow("year 9999") << Local(9999, 12, 31, 23, 59, 59);
}

void TestTextFormats::stampRoundTrip() {
    QFETCH(QDateTime, moment);
    const TDateTime x = FromQDateTime(moment);
    const QString stamp = DateTimeStamp(x);
    QCOMPARE(stamp.size(), 14);
    QCOMPARE(stamp, moment.toString(QStringLiteral("yyyyMMddHHmmss")));
    QCOMPARE(ToQDateTime(DateTimeStampToDateTime(stamp)), moment);
}

void TestTextFormats::versionText_data() {
    QTest::addColumn<bool>("readable");
    QTest::addColumn<FileVersion>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.0.0.1") << true << FileVersion{1, 0, 0, 1} << "V1001";
    QTest::newRow("9.9.9.9") << true << FileVersion{9, 9, 9, 9} << "V9999";
    QTest::newRow("1.0.0.10") << true << FileVersion{1, 0, 0, 10} << "V1.0.0.10";
    QTest::newRow("1.10.0.3") << true << FileVersion{1, 10, 0, 3} << "V1.10.0.3";
    QTest::newRow("65535.0.0.0") << true << FileVersion{65535, 0, 0, 0} << "V65535.0.0.0";
    QTest::newRow("unreadable") << false << FileVersion{} << "V????";
}

void TestTextFormats::versionText() {
    QFETCH(bool, readable);
    QFETCH(FileVersion, version);
    QFETCH(QString, text);
    QString asked = QStringLiteral("(not asked)");
    SetFileVersionSource([&](const QString& fileName, FileVersion& out) {
        asked = fileName;
        if (readable)
            out = version;
        return readable;
    });
    QCOMPARE(VersionText(QString()), text);
    QCOMPARE(asked, QString());

    // A failed read leaves the outputs alone.
    quint16 a = 7, b = 7, c = 7, d = 7;
    QCOMPARE(ReadFileVersion(QStringLiteral("/some/file"), a, b, c, d), readable);
    QCOMPARE(asked, QStringLiteral("/some/file"));
    if (readable)
        QCOMPARE((QList<int>{a, b, c, d}),
                 (QList<int>{version.major, version.minor, version.release, version.build}));
    else
        QCOMPARE((QList<int>{a, b, c, d}), (QList<int>{7, 7, 7, 7}));
}

void TestTextFormats::versionBuiltIn() {
    // The numbers compiled in from the CMake project version (1.0.0.1).
    QCOMPARE(VersionText(QString()), QStringLiteral("V1001"));
    FileVersion v;
    QVERIFY(BuiltInFileVersion(QString(), v));
    QCOMPARE((QList<int>{v.major, v.minor, v.release, v.build}),
             (QList<int>{WANOLOG_VERSION_MAJOR, WANOLOG_VERSION_MINOR, WANOLOG_VERSION_PATCH,
                         WANOLOG_VERSION_TWEAK}));
    // The running program by its own path is known; any other file is not.
    QVERIFY(BuiltInFileVersion(QCoreApplication::applicationFilePath(), v));
    QCOMPARE(VersionText(QStringLiteral("/bin/sh")), QStringLiteral("V????"));
}

void TestTextFormats::strToIntDef_data() {
    QTest::addColumn<QString>("s");
    QTest::addColumn<int>("value");
    const int def = -999;
    QTest::newRow("leading blank") << " 12" << 12;
    QTest::newRow("plus") << "+5" << 5;
    QTest::newRow("minus") << "-1" << -1;
    QTest::newRow("leading zero") << "01" << 1;
    QTest::newRow("hex") << "$1F" << 31;
    QTest::newRow("hex lower, signed") << "-$1f" << -31;
    QTest::newRow("int max") << "2147483647" << std::numeric_limits<int>::max();
    QTest::newRow("int min") << "-2147483648" << std::numeric_limits<int>::min();
    QTest::newRow("trailing blank") << "1 " << def;
    QTest::newRow("empty") << "" << def;
    QTest::newRow("blanks") << "   " << def;
    QTest::newRow("sign alone") << "-" << def;
    QTest::newRow("dollar alone") << "$" << def;
    QTest::newRow("letters") << "abc" << def;
    QTest::newRow("hex digit without $") << "1F" << def;
    QTest::newRow("above int") << "2147483648" << def;
    QTest::newRow("below int") << "-2147483649" << def;
    QTest::newRow("hex above int") << "$80000000" << def;
    QTest::newRow("long number") << "99999999999999999999999" << def;
    QTest::newRow("Arabic-Indic 3") << QString(QChar(0x0663)) << def;
    QTest::newRow("1 and Arabic-Indic 3") << QStringLiteral("1") + QChar(0x0663) << def;
    QTest::newRow("fullwidth 1") << QString(QChar(0xFF11)) << def;
    QTest::newRow("hex fullwidth a") << QStringLiteral("$") + QChar(0xFF41) << def;
    QTest::newRow("superscript 2") << QString(QChar(0x00B2)) << def;
}

void TestTextFormats::strToIntDef() {
    QFETCH(QString, s);
    QFETCH(int, value);
    QCOMPARE(StrToIntDef(s, -999), value);
    int out = 4242;
    QCOMPARE(TryStrToInt(s, out), value != -999);
    QCOMPARE(out, value != -999 ? value : 4242);
}

void TestTextFormats::trim_data() {
    QTest::addColumn<QString>("s");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("blanks") << "  a b  "
                            << "a b";
    QTest::newRow("controls") << "\t\r\nx\n\x01"
                              << "x";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only blanks") << " \t "
                                 << "";
    QTest::newRow("no-break space stays")
        << QString(QChar(0xA0)) + "x" << QString(QChar(0xA0)) + "x";
    QTest::newRow("inner kept") << "/my dir/run me.sh "
                                << "/my dir/run me.sh";
}

void TestTextFormats::trim() {
    QFETCH(QString, s);
    QFETCH(QString, trimmed);
    QCOMPARE(Trim(s), trimmed);
}

void TestTextFormats::checkedArithmetic() {
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    QCOMPARE(CheckedAdd(kMax - 1, 1), kMax);
    QCOMPARE(CheckedSub(kMin + 1, 1), kMin);
    QCOMPARE(CheckedMul(-46341, 46340), -2147441940);
    QVERIFY_THROWS_EXCEPTION(EOverflowError, CheckedAdd(kMax, 1));
    QVERIFY_THROWS_EXCEPTION(EOverflowError, CheckedSub(kMin, 1));
    QVERIFY_THROWS_EXCEPTION(EOverflowError, CheckedSub(0u, 1u));
    QVERIFY_THROWS_EXCEPTION(EOverflowError, CheckedMul(46341, 46341));
    QCOMPARE(CheckedCast<quint16>(65535), quint16(65535));
    QVERIFY_THROWS_EXCEPTION(EOverflowError, CheckedCast<quint16>(65536));
    QVERIFY_THROWS_EXCEPTION(EOverflowError, CheckedCast<unsigned>(-1));
    QVERIFY_THROWS_EXCEPTION(EOverflowError, CheckedCast<int>(qint64(kMax) + 1));
}

void TestTextFormats::errorTexts() {
    const EAssertionFailed a(QStringLiteral("Item index out of range"), "PopupStack.cpp", 42);
    QCOMPARE(a.Message(), QStringLiteral("Item index out of range (PopupStack.cpp, line 42)"));
    QCOMPARE(a.Text(), QStringLiteral("Item index out of range"));
    QCOMPARE(a.Line(), 42);
    const EConvertError c(QString::fromUtf8("Ungültig"));
    QCOMPARE(QString::fromUtf8(c.what()), QString::fromUtf8("Ungültig"));
}

QTEST_GUILESS_MAIN(TestTextFormats)
#include "tst_textformats.moc"
