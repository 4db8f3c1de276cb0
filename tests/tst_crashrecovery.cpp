// A crash between a new address's record in history.log and the save of wanolog.ini: the
// next start takes the record's address and time as known, so the change is neither
// recorded nor reacted to twice; a crash before the record leaves the change to be found.
#include "engine/CheckSchedule.h"
#include "platform/core/FetchClient.h"
#include "support/EngineFixture.h"

#include <QLocale>
#include <QtTest>

using namespace wanolog;
using namespace wanolog::test;

namespace {

TDateTime Now() {
    return EngineFixture::At(2026, 3, 1, 8);
}

QByteArray Stamp(TDateTime at) {
    return ToQDateTimeF(at).toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
}

QByteArray Record(TDateTime at, int kind, const char* detail) {
    return Stamp(at) + ';' + QByteArray::number(kind) + ';' + detail + ";Check by interval\r\n";
}

QByteArray Known(const char* address, TDateTime changed) {
    return QByteArray("IpAddress=") + address +
           "\r\nChangedLast=" + DateTimeToStrF(changed).toLocal8Bit() +
           "\r\nRunLast=" + DateTimeToStrF(changed).toLocal8Bit() + "\r\n";
}

} // namespace

class TstCrashRecovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void afterRestart_data();
    void afterRestart();
};

void TstCrashRecovery::afterRestart_data() {
    QTest::addColumn<QByteArray>("known");   // the state keys of [General]; empty: no file
    QTest::addColumn<TDateTime>("written");  // when the settings file was written last
    QTest::addColumn<QByteArray>("history"); // history.log at the restart
    QTest::addColumn<QString>("address");    // the address known after the start
    QTest::addColumn<TDateTime>("changed");  // and since when
    QTest::addColumn<bool>("reacts");        // the reply 198.51.100.9 is a new address

    const TDateTime t0 = Now() - 2 * kOneHour;
    const TDateTime t1 = Now() - kOneHour;
    const QByteArray older = Record(t0 - kOneHour, 1, "203.0.113.7");
    QTest::newRow("crash after the record")
        << Known("203.0.113.7", t0) << t0 << older + Record(t1, 1, "198.51.100.9") << "198.51.100.9"
        << t1 << false;
    // The IPv6 watch's record of a prefix is no address: the newest address record counts.
    QTest::newRow("a prefix record after it")
        << Known("203.0.113.7", t0) << t0
        << older + Record(t1, 1, "198.51.100.9") + Record(t1 + kOneMinute, 1, "2001:db8:1:2::/64")
        << "198.51.100.9" << t1 << false;
    QTest::newRow("crash before the record")
        << Known("203.0.113.7", t0) << t0 << older << "203.0.113.7" << t0 << true;
    QTest::newRow("a constant record after it")
        << Known("203.0.113.7", t0) << t0
        << older + Record(t1, 1, "198.51.100.9") + Record(t1 + kOneMinute, 2, "96h0m")
        << "198.51.100.9" << t1 << false;
    QTest::newRow("a broken line after it")
        << Known("203.0.113.7", t0) << t0
        << older + Record(t1, 1, "198.51.100.9") + "2026030;1;x\r\n"
        << "198.51.100.9" << t1 << false;
    QTest::newRow("no settings at all")
        << QByteArray() << 0.0 << Record(t1, 1, "198.51.100.9") << "198.51.100.9" << t1 << false;
    // What the settings know is newer: they stand.
    QTest::newRow("the record older than the settings")
        << Known("203.0.113.7", t1) << t1 << Record(t0, 1, "198.51.100.9") << "203.0.113.7" << t1
        << true;
    QTest::newRow("the record of the same second as the settings")
        << Known("203.0.113.7", t1) << t1 << Record(t1, 1, "198.51.100.9") << "203.0.113.7" << t1
        << true;
    // A record from a clock that ran ahead is not taken.
    // The settings were written after the record, without its address: on purpose.
    QTest::newRow("settings written after the record")
        << QByteArray("Minimize=0\r\n") << t1 + kOneMinute << Record(t1, 1, "198.51.100.9")
        << "0.0.0.0" << 0.0 << true;
    QTest::newRow("a record ahead of the clock")
        << Known("203.0.113.7", t0) << t0 << Record(Now() + 1.0, 1, "198.51.100.9") << "203.0.113.7"
        << t0 << true;
}

void TstCrashRecovery::afterRestart() {
    QFETCH(QByteArray, known);
    QFETCH(TDateTime, written);
    QFETCH(QByteArray, history);
    QFETCH(QString, address);
    QFETCH(TDateTime, changed);
    QFETCH(bool, reacts);

    const QByteArray ini = known.isEmpty() ? QByteArray() : "[General]\r\n" + known;
    EngineFixture f(ini, Now());
    f.Destroy();
    f.WriteFile(f.HistoryPath(), history);
    if (known.isEmpty()) {
        QFile::remove(f.IniPath());
    } else {
        QFile file(f.IniPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(ToQDateTimeF(written), QFileDevice::FileModificationTime));
    }
    f.Create();
    WatchEngine& e = *f.engine;
    QCOMPARE(e.State().address, address);
    QCOMPARE(ToQDateTimeF(e.State().changedLast), ToQDateTimeF(changed));
    f.Options([](WatchOptions& o) {
        o.newRunLine = true;
        o.newLine = QStringLiteral("/bin/true");
    });

    // The start-up check hears 198.51.100.9.
    e.Schedule().begun = false;
    e.BeginChecks();
    QVERIFY(e.CheckRunning());
    e.Probe().OnEchoReply("198.51.100.9");
    e.Probe().Client().Abort();
    QVERIFY(QTest::qWaitFor([&] { return !e.Probe().Client().Busy(); }, 5000));

    const QByteArray after = f.ReadFile(f.HistoryPath());
    QCOMPARE(after.startsWith(history), true);
    const QByteArray added = after.mid(history.size());
    QCOMPARE(added.count(";1;198.51.100.9;Startup check\r\n"), reacts ? 1 : 0);
    QCOMPARE(f.runner.lines.size(), reacts ? 1 : 0);
    QCOMPARE(e.State().address, QStringLiteral("198.51.100.9"));
}

QTEST_GUILESS_MAIN(TstCrashRecovery)
#include "tst_crashrecovery.moc"
