// The history record and its one text form, the log line.

#include "history/HistoryData.h"
#include "util/Errors.h"
#include "util/TextFormats.h"

#include <QtTest>

using namespace wanolog;

namespace {

QDateTime Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

} // namespace

class TestHistoryData : public QObject {
    Q_OBJECT

private slots:
    void create();
    void lineRoundTrip_data();
    void lineRoundTrip();
    void createLine_data();
    void createLine();
    void emptyLineIsNow();
    void badStampThrows_data();
    void badStampThrows();
    void logType_data();
    void logType();
    void detailText_data();
    void detailText();
    void detailTextAfterRename();
};

void TestHistoryData::create() {
    const TDateTime t = FromQDateTime(Local(2019, 3, 5, 14, 7, 9));
    const HistoryRecord r = HistoryRecord::Create(
        HistoryKind::ConstantAddress, t, QStringLiteral("96h0m"), QStringLiteral("Check by time"));
    QCOMPARE(r.kind, HistoryKind::ConstantAddress);
    QCOMPARE(r.when, t);
    QCOMPARE(r.detail, QStringLiteral("96h0m"));
    QCOMPARE(r.cause, QStringLiteral("Check by time"));
}

void TestHistoryData::lineRoundTrip_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("progress");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("detailBack");
    QTest::addColumn<QString>("progressBack");

    const QDateTime t = Local(2019, 3, 5, 14, 7, 9);
    QTest::newRow("new address") << 1 << t << "203.0.113.7"
                                 << "Check by interval"
                                 << "20190305140709;1;203.0.113.7;Check by interval"
                                 << "203.0.113.7"
                                 << "Check by interval";
    QTest::newRow("constant address") << 2 << t << "96h0m"
                                      << "Check by time"
                                      << "20190305140709;2;96h0m;Check by time"
                                      << "96h0m"
                                      << "Check by time";
    QTest::newRow("empty progress") << 1 << t << "203.0.113.7"
                                    << ""
                                    << "20190305140709;1;203.0.113.7;"
                                    << "203.0.113.7"
                                    << "";
    QTest::newRow("empty detail and progress") << 2 << t << ""
                                               << ""
                                               << "20190305140709;2;;"
                                               << ""
                                               << "";
    QTest::newRow("; in detail shifts the fields") << 1 << t << "x;y"
                                                   << "z"
                                                   << "20190305140709;1;x;y;z"
                                                   << "x"
                                                   << "y";
    QTest::newRow("CR LF become blanks") << 1 << t << "a\r\nb"
                                         << "c\nd\r"
                                         << "20190305140709;1;a  b;c d "
                                         << "a  b"
                                         << "c d ";
    QTest::newRow("non-ASCII kept") << 1 << t << QString::fromUtf8("Grüße") << "Manual check"
                                    << QString::fromUtf8("20190305140709;1;Grüße;Manual check")
                                    << QString::fromUtf8("Grüße") << "Manual check";
    QTest::newRow("year 1") << 1 << Local(1, 1, 1) << ""
                            << ""
                            << "00010101000000;1;;"
                            << ""
                            << "";
}

void TestHistoryData::lineRoundTrip() {
    QFETCH(int, kind);
    QFETCH(QDateTime, moment);
    QFETCH(QString, detail);
    QFETCH(QString, progress);
    QFETCH(QString, line);
    QFETCH(QString, detailBack);
    QFETCH(QString, progressBack);

    const HistoryRecord r = HistoryRecord::Create(static_cast<HistoryKind>(kind),
                                                  FromQDateTime(moment), detail, progress);
    const QString written = r.ToLine();
    QCOMPARE(written, line);
    QVERIFY(!written.contains(QLatin1Char('\r')) && !written.contains(QLatin1Char('\n')));

    const HistoryRecord back = HistoryRecord::FromLine(written);
    QCOMPARE(int(back.kind), kind);
    QCOMPARE(ToQDateTime(back.when), moment);
    QCOMPARE(back.detail, detailBack);
    QCOMPARE(back.cause, progressBack);
    // The record itself is not changed by writing it.
    QCOMPARE(r.detail, detail);
}

void TestHistoryData::createLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("progress");

    const QDateTime t = Local(2019, 3, 5, 14, 7, 9);
    const QDateTime year1 = Local(1, 1, 1);
    QTest::newRow("only a stamp") << "20190305140709" << 0 << t << ""
                                  << "";
    QTest::newRow("15-character stamp") << "20190305 140709;2;d;p" << 2 << t << "d"
                                        << "p";
    QTest::newRow("ordinary text") << "Error: Invalid time in stamp" << 0 << year1 << ""
                                   << "";
    QTest::newRow("only ;") << ";" << 0 << year1 << ""
                            << "";
    QTest::newRow("stamp and kind") << "20190305140709;1" << 1 << t << ""
                                    << "";
    QTest::newRow("empty kind field") << "20190305140709;;d;p" << 0 << t << "d"
                                      << "p";
    QTest::newRow("kind 01") << "20190305140709;01;d;p" << 1 << t << "d"
                             << "p";
    QTest::newRow("kind x") << "20190305140709;x;d;p" << 0 << t << "d"
                            << "p";
    QTest::newRow("kind 3") << "20190305140709;3;d;p" << 0 << t << "d"
                            << "p";
    QTest::newRow("kind -1") << "20190305140709;-1;d;p" << 0 << t << "d"
                             << "p";
    QTest::newRow("kind 256") << "20190305140709;256;d;p" << 0 << t << "d"
                              << "p";
    QTest::newRow("kind 2") << "20190305140709;2;d;p" << 2 << t << "d"
                            << "p";
    QTest::newRow("fields after the fourth ignored") << "20190305140709;1;d;p;e;f" << 1 << t << "d"
                                                     << "p";
    QTest::newRow("empty fields kept inside") << "20190305140709;1;;p" << 1 << t << ""
                                              << "p";
}

void TestHistoryData::createLine() {
    QFETCH(QString, line);
    QFETCH(int, kind);
    QFETCH(QDateTime, moment);
    QFETCH(QString, detail);
    QFETCH(QString, progress);

    const HistoryRecord r = HistoryRecord::FromLine(line);
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(ToQDateTime(r.when), moment);
    QCOMPARE(r.detail, detail);
    QCOMPARE(r.cause, progress);
}

void TestHistoryData::emptyLineIsNow() {
    const FixedClock clock(MomentOf(QDateTime(QDate(2021, 7, 4), QTime(8, 9, 10, 500))));
    const HistoryRecord r = HistoryRecord::FromLine(QString(), clock);
    QCOMPARE(r.kind, HistoryKind::Info);
    QCOMPARE(r.when, DayCountOf(clock.Now()));
    QCOMPARE(ToQDateTime(r.when), QDateTime(QDate(2021, 7, 4), QTime(8, 9, 10, 500)));
    QVERIFY(r.detail.isEmpty() && r.cause.isEmpty());
}

void TestHistoryData::badStampThrows_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("which");
    QTest::newRow("30 February") << "20190230140709;1;203.0.113.7;Test"
                                 << "date";
    QTest::newRow("hour 24") << "20190305240709;1;203.0.113.7;Test"
                             << "time";
    QTest::newRow("stamp alone") << "20190305146000"
                                 << "time";
}

void TestHistoryData::badStampThrows() {
    QFETCH(QString, line);
    QFETCH(QString, which);
    try {
        HistoryRecord::FromLine(line);
        QFAIL("no error");
    } catch (const EConvertError& e) {
        QVERIFY2(e.Message().contains(which, Qt::CaseInsensitive), qPrintable(e.Message()));
    }
}

void TestHistoryData::logType_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("kind");
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("2") << "2" << 2;
    QTest::newRow("01") << "01" << 1;
    QTest::newRow("blank 2") << " 2" << 2;
    QTest::newRow("x") << "x" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("3") << "3" << 0;
    QTest::newRow("-1") << "-1" << 0;
    QTest::newRow("256 (one byte would wrap to 0)") << "256" << 0;
    QTest::newRow("257 (one byte would wrap to 1)") << "257" << 0;
    QTest::newRow("int max") << "2147483647" << 0;
    QTest::newRow("2 and junk") << "2a" << 0;
}

void TestHistoryData::logType() {
    QFETCH(QString, field);
    QFETCH(int, kind);
    QCOMPARE(int(HistoryKindOf(field)), kind);
}

void TestHistoryData::detailText_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("text");
    QTest::newRow("new") << "20190305140709;1;203.0.113.7;Check by interval"
                         << "New IP: 203.0.113.7";
    QTest::newRow("same") << "20190305140709;2;96h0m;Check by time"
                          << "IP fix for: 96h0m";
    QTest::newRow("info") << "20190305140709;0;note"
                          << ": note";
    QTest::newRow("plain line") << "Error: something"
                                << ": ";
    QTest::newRow("unknown kind") << "20190305140709;7;d"
                                  << ": d";
}

void TestHistoryData::detailText() {
    QFETCH(QString, line);
    QFETCH(QString, text);
    QCOMPARE(HistoryRecord::FromLine(line).DisplayText(), text);
}

void TestHistoryData::detailTextAfterRename() {
    const QString line = QStringLiteral("20190305140709;1;203.0.113.7;Check by interval");
    const HistoryKindNames renamed = {QString(), QStringLiteral("Neue Adresse"),
                                      QStringLiteral("Gleich seit")};
    QCOMPARE(HistoryRecord::FromLine(line).DisplayText(renamed),
             QStringLiteral("Neue Adresse: 203.0.113.7"));
    QCOMPARE(
        HistoryRecord::FromLine(QStringLiteral("20190305140709;2;97h0m;Test")).DisplayText(renamed),
        QStringLiteral("Gleich seit: 97h0m"));
    // The line itself holds the number, not the name.
    QCOMPARE(HistoryRecord::FromLine(line).ToLine(), line);

    // A kind that no line can produce still never reads past the table.
    const HistoryRecord odd =
        HistoryRecord::Create(static_cast<HistoryKind>(200), 0, QStringLiteral("d"), QString());
    QCOMPARE(odd.DisplayText(renamed), QStringLiteral(": d"));

    QCOMPARE(HistoryRecord::FromLine(line).DisplayText(), QStringLiteral("New IP: 203.0.113.7"));
    QCOMPARE(DefaultHistoryKindNames()[0], QString());
    QCOMPARE(DefaultHistoryKindNames()[2], QStringLiteral("IP fix for"));
}

QTEST_GUILESS_MAIN(TestHistoryData)
#include "tst_historydata.moc"
