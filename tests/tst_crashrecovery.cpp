// A crash between a new address's record in history.log and the save of wanolog.ini: the
// next start takes the record's address and time as known, so the change is neither
// recorded nor reacted to twice; a crash before the record leaves the change to be found.
// A save cut short before its rename leaves nothing behind for good.
#include "engine/CheckSchedule.h"
#include "platform/core/FetchClient.h"
#include "support/EngineFixture.h"

#include <QLocale>
#include <QtTest>

#include <unistd.h>

using namespace wanolog;
using namespace wanolog::test;

namespace {

Moment Now() {
    return EngineFixture::At(2026, 3, 1, 8);
}

QByteArray Stamp(Moment at) {
    return ToQDateTime(at).toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
}

QByteArray Record(Moment at, int kind, const char* detail) {
    return Stamp(at) + ';' + QByteArray::number(kind) + ';' + detail + ";Check by interval\r\n";
}

QByteArray Known(const char* address, Moment changed) {
    return QByteArray("IpAddress=") + address +
           "\r\nChangedLast=" + DateTimeToStr(DayCountOf(changed)).toLocal8Bit() +
           "\r\nRunLast=" + DateTimeToStr(DayCountOf(changed)).toLocal8Bit() + "\r\n";
}

} // namespace

class TstCrashRecovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void afterRestart_data();
    void afterRestart();
    void dualStackKill_data();
    void dualStackKill();
    void leftoversRemoved();
};

void TstCrashRecovery::afterRestart_data() {
    QTest::addColumn<QByteArray>("known");   // the state keys of [General]; empty: no file
    QTest::addColumn<Moment>("written");     // when the settings file was written last
    QTest::addColumn<QByteArray>("history"); // history.log at the restart
    QTest::addColumn<QString>("address");    // the address known after the start
    QTest::addColumn<Moment>("changed");     // and since when
    QTest::addColumn<bool>("reacts");        // the reply 198.51.100.9 is a new address

    const Moment t0 = Now() - 2 * kOneHour;
    const Moment t1 = Now() - kOneHour;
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
        << QByteArray() << kNever << Record(t1, 1, "198.51.100.9") << "198.51.100.9" << t1 << false;
    // What the settings know is newer: they stand.
    QTest::newRow("the record older than the settings")
        << Known("203.0.113.7", t1) << t1 << Record(t0, 1, "198.51.100.9") << "203.0.113.7" << t1
        << true;
    // A restart: the exit save of the run before fell in the second the next record came.
    QTest::newRow("the settings written in the record's second")
        << Known("203.0.113.7", t0) << t1 + Millis(400) << older + Record(t1, 1, "198.51.100.9")
        << "198.51.100.9" << t1 << false;
    QTest::newRow("the record of the same second as the settings")
        << Known("203.0.113.7", t1) << t1 << Record(t1, 1, "198.51.100.9") << "203.0.113.7" << t1
        << true;
    // A record from a clock that ran ahead is not taken.
    // The settings were written after the record, without its address: on purpose.
    QTest::newRow("settings written after the record")
        << QByteArray("Minimize=0\r\n") << t1 + kOneMinute << Record(t1, 1, "198.51.100.9")
        << "0.0.0.0" << kNever << true;
    QTest::newRow("a record ahead of the clock")
        << Known("203.0.113.7", t0) << t0 << Record(Now() + kOneDay, 1, "198.51.100.9")
        << "203.0.113.7" << t0 << true;
}

void TstCrashRecovery::afterRestart() {
    QFETCH(QByteArray, known);
    QFETCH(Moment, written);
    QFETCH(QByteArray, history);
    QFETCH(QString, address);
    QFETCH(Moment, changed);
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
        QVERIFY(file.setFileTime(ToQDateTime(written), QFileDevice::FileModificationTime));
    }
    f.Create();
    WatchEngine& e = *f.engine;
    QCOMPARE(e.State().address, address);
    QCOMPARE(ToQDateTime(e.State().changedLast), ToQDateTime(changed));
    f.Options([](WatchOptions& o) {
        o.newRunLine = true;
        o.newLine = QStringLiteral("/bin/true");
    });

    // The start-up check hears 198.51.100.9.
    e.Schedule().begun = false;
    e.BeginChecks();
    QVERIFY(e.CheckRunning());
    e.Probe().OnSourceReply("198.51.100.9");
    e.Probe().Client().Abort();
    QVERIFY(QTest::qWaitFor([&] { return !e.Probe().Client().Busy(); }, 5000));

    const QByteArray after = f.ReadFile(f.HistoryPath());
    QCOMPARE(after.startsWith(history), true);
    const QByteArray added = after.mid(history.size());
    QCOMPARE(added.count(";1;198.51.100.9;Startup check\r\n"), reacts ? 1 : 0);
    QCOMPARE(f.runner.lines.size(), reacts ? 1 : 0);
    QCOMPARE(e.State().address, QStringLiteral("198.51.100.9"));
}

// A check of both watches saves after the one that answers first and records the other
// within the same second; the kill falls before the second save. The settings file has the
// new prefix and the old address, or the other way round, and was written in the second of
// the last record.
void TstCrashRecovery::dualStackKill_data() {
    QTest::addColumn<QByteArray>("known");   // the state keys of [General]
    QTest::addColumn<QByteArray>("history"); // history.log at the restart

    const Moment t0 = Now() - 2 * kOneHour;
    const Moment t1 = Now() - kOneHour;
    const QByteArray older = Record(t0, 1, "203.0.113.7") + Record(t0, 1, "2001:db8:1:2::/64");
    const QByteArray prefix0 = "Ipv6Prefix=2001:db8:1:2::/64\r\nIpv6ChangedLast=" +
                               DateTimeToStr(DayCountOf(t0)).toLocal8Bit() + "\r\n";
    const QByteArray prefix1 = "Ipv6Prefix=2001:db8:1:3::/64\r\nIpv6ChangedLast=" +
                               DateTimeToStr(DayCountOf(t1)).toLocal8Bit() + "\r\n";
    QTest::newRow("the prefix saved, the address killed")
        << Known("203.0.113.7", t0) + prefix1
        << older + Record(t1, 1, "2001:db8:1:3::/64") + Record(t1, 1, "198.51.100.9");
    QTest::newRow("the address saved, the prefix killed")
        << Known("198.51.100.9", t1) + prefix0
        << older + Record(t1, 1, "198.51.100.9") + Record(t1, 1, "2001:db8:1:3::/64");
}

void TstCrashRecovery::dualStackKill() {
    QFETCH(QByteArray, known);
    QFETCH(QByteArray, history);
    const Moment t1 = Now() - kOneHour;

    EngineFixture f("[General]\r\n" + known + "[Check]\r\nWatchIpv6=1\r\n", Now());
    f.Destroy();
    f.WriteFile(f.HistoryPath(), history);
    {
        QFile file(f.IniPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(ToQDateTime(t1 + Millis(300)), QFileDevice::FileModificationTime));
    }
    f.Create();
    WatchEngine& e = *f.engine;
    QCOMPARE(e.State().address, QStringLiteral("198.51.100.9"));
    QCOMPARE(ToQDateTime(e.State().changedLast), ToQDateTime(t1));
    QCOMPARE(e.State().prefix6, QStringLiteral("2001:db8:1:3::/64"));
    QCOMPARE(ToQDateTime(e.State().prefix6ChangedLast), ToQDateTime(t1));
    f.Options([](WatchOptions& o) {
        o.newRunLine = true;
        o.newLine = QStringLiteral("/bin/true");
    });

    // The start-up check hears the same address and prefix again: nothing is new.
    e.Schedule().begun = false;
    e.BeginChecks();
    QVERIFY(e.Probe().Running());
    QVERIFY(e.Probe(6).Running());
    e.Probe().OnSourceReply("198.51.100.9");
    e.Probe(6).OnSourceReply("2001:db8:1:3::5");
    e.Probe().Client().Abort();
    e.Probe(6).Client().Abort();
    QVERIFY(QTest::qWaitFor(
        [&] { return !e.Probe().Client().Busy() && !e.Probe(6).Client().Busy(); }, 5000));

    QCOMPARE(f.ReadFile(f.HistoryPath()), history);
    QVERIFY(f.runner.lines.isEmpty());
}

// A kill between the temporary file and its rename leaves "wanolog.ini.XXXXXX"; the next
// start removes it, and only what has exactly that form.
void TstCrashRecovery::leftoversRemoved() {
    EngineFixture f("[General]\r\nIpAddress=203.0.113.7\r\n", Now());
    f.Destroy();
    const QStringList leftovers{QStringLiteral("wanolog.ini.AbCdEf"),
                                QStringLiteral("wanolog.ini.zzzzzz")};
    const QStringList others{QStringLiteral("wanolog.ini.AbCdE"),   // five letters
                             QStringLiteral("wanolog.ini.AbCdEfG"), // seven
                             QStringLiteral("wanolog.ini.Ab3dEf"),  // a digit
                             QStringLiteral("wanolog.ini.bak"),
                             QStringLiteral("history.log.AbCdEf"),
                             QStringLiteral("other.ini.AbCdEf")};
    QStringList others2 = others;
    const QString strangers = QStringLiteral("wanolog.ini.Nobody");
    for (const QString& name : leftovers + others + QStringList{strangers})
        f.WriteFile(f.DataFolder() + name, "[General]\r\nIpAddress=198.51.100.9\r\n");
    // Another user's file of that form is not ours (only root can make one here).
    if (::chown(QFile::encodeName(f.DataFolder() + strangers).constData(), 65534, 65534) == 0)
        others2 << strangers;
    else
        QVERIFY(QFile::remove(f.DataFolder() + strangers));
    // A symlink of that form, and a folder, are not ours to remove; nor what they point to.
    const QString target = f.DataFolder() + QStringLiteral("target.txt");
    f.WriteFile(target, "kept");
    QVERIFY(QFile::link(target, f.DataFolder() + QStringLiteral("wanolog.ini.Symlnk")));
    QVERIFY(QDir().mkpath(f.DataFolder() + QStringLiteral("wanolog.ini.Folder")));

    f.Create();

    QCOMPARE(f.engine->State().address, QStringLiteral("203.0.113.7"));
    for (const QString& name : leftovers)
        QVERIFY2(!QFile::exists(f.DataFolder() + name), qPrintable(name));
    for (const QString& name : others2)
        QVERIFY2(QFile::exists(f.DataFolder() + name), qPrintable(name));
    QVERIFY(QFileInfo(f.DataFolder() + QStringLiteral("wanolog.ini.Symlnk")).isSymLink());
    QVERIFY(QFileInfo(f.DataFolder() + QStringLiteral("wanolog.ini.Folder")).isDir());
    QCOMPARE(f.ReadFile(target), QByteArray("kept"));
    QVERIFY(QFile::exists(f.IniPath()));
}

QTEST_GUILESS_MAIN(TstCrashRecovery)
#include "tst_crashrecovery.moc"
