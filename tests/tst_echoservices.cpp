// What counts as an address, the list of echo services, and the waits of automatic checks
// after failed attempts: plain functions of their arguments and of the given clock values.
#include "engine/EchoServices.h"

#include <QtTest>

using namespace wanolog;

namespace {

const TDateTime cxT0 = 46082.5; // some noon in 2026

TDateTime Sec(int s) {
    return cxT0 + s * kOneSecond;
}

} // namespace

class TestEchoServices : public QObject {
    Q_OBJECT

private slots:
    void addressForm_data();
    void addressForm();
    void echoUrls_data();
    void echoUrls();
    void serviceName_data();
    void serviceName();
    void waits_data();
    void waits();
    void backOffAgainstClock_data();
    void backOffAgainstClock();
};

void TestEchoServices::addressForm_data() {
    QTest::addColumn<QString>("reply"); // already trimmed, as the probe hands it over
    QTest::addColumn<QString>("address"); // canonical form; empty: no address

    QTest::newRow("IPv4") << "203.0.113.7" << "203.0.113.7";
    QTest::newRow("IPv4 edges") << "0.0.0.0" << "0.0.0.0";
    QTest::newRow("IPv4 255") << "255.255.255.255" << "255.255.255.255";
    QTest::newRow("IPv4 256") << "203.0.113.256" << "";
    QTest::newRow("IPv4 leading zero") << "203.0.113.07" << "";
    QTest::newRow("IPv4 three parts") << "203.0.113" << "";
    QTest::newRow("IPv4 five parts") << "203.0.113.7.1" << "";
    QTest::newRow("IPv4 short form") << "3405803783" << "";
    QTest::newRow("IPv4 hex part") << "0xcb.0.113.7" << "";
    QTest::newRow("IPv4 space inside") << "203.0. 113.7" << "";
    QTest::newRow("IPv4 line end inside") << "203.0.113.7\r\n1" << "";
    QTest::newRow("IPv4 final dot") << "203.0.113.7." << "";
    QTest::newRow("IPv4 with port") << "203.0.113.7:80" << "";
    QTest::newRow("IPv6 compressed") << "2001:db8::1" << "2001:db8::1";
    QTest::newRow("IPv6 upper case") << "2001:DB8::ABCD" << "2001:db8::abcd";
    QTest::newRow("IPv6 full form") << "2001:0db8:0000:0000:0000:0000:0000:0001"
                                    << "2001:db8::1";
    QTest::newRow("IPv6 longest run of zeros") << "2001:db8:0:0:1:0:0:0" << "2001:db8:0:0:1::";
    QTest::newRow("IPv6 with IPv4 end") << "::ffff:203.0.113.7" << "::ffff:203.0.113.7";
    QTest::newRow("IPv6 two gaps") << "2001::db8::1" << "";
    QTest::newRow("IPv6 zone") << "fe80::1%eth0" << "";
    QTest::newRow("IPv6 in brackets") << "[2001:db8::1]" << "";
    QTest::newRow("IPv6 space inside") << "2001:db8:: 1" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("HTML") << "<html>" << "";
    QTest::newRow("error word") << "Forbidden" << "";
    QTest::newRow("19-byte error text") << "Too many requests!!" << "";
    QTest::newRow("host name") << "localhost" << "";
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("\xD9\xA2\xD9\xA0\xD9\xA3.0.113.7")
                                      << "";
    QTest::newRow("NUL inside") << QString::fromLatin1("203.0.113.7\0x", 13) << "";
}

void TestEchoServices::addressForm() {
    QFETCH(QString, reply);
    QFETCH(QString, address);
    QString out = QStringLiteral("untouched");
    const bool ok = ParseAddress(reply, out);
    QCOMPARE(ok, !address.isEmpty());
    QCOMPARE(out, ok ? address : QStringLiteral("untouched"));
}

void TestEchoServices::echoUrls_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("urls");

    const QStringList defaults{"http://api.ipify.org/", "http://checkip.amazonaws.com/",
                               "http://icanhazip.com/"};
    QTest::newRow("no key: the three well-known services") << "" << defaults;
    QTest::newRow("blanks only") << " \t " << defaults;
    QTest::newRow("one") << "http://127.0.0.1:8080/ip" << QStringList{"http://127.0.0.1:8080/ip"};
    QTest::newRow("several, in order, any blanks")
        << "http://b.example/ip  http://a.example/\thttp://c.example/x"
        << QStringList{"http://b.example/ip", "http://a.example/", "http://c.example/x"};
}

void TestEchoServices::echoUrls() {
    QFETCH(QString, setting);
    QFETCH(QStringList, urls);
    QCOMPARE(EchoUrls(setting), urls);
}

void TestEchoServices::serviceName_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("host") << "http://api.ipify.org/" << "api.ipify.org";
    QTest::newRow("host and port") << "http://127.0.0.1:8080/ip" << "127.0.0.1:8080";
    QTest::newRow("not a URL") << "nonsense" << "nonsense";
}

void TestEchoServices::serviceName() {
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(EchoServiceName(url), name);
}

void TestEchoServices::waits_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("seconds");
    QTest::newRow("1st") << 1 << 30;
    QTest::newRow("2nd") << 2 << 60;
    QTest::newRow("3rd") << 3 << 120;
    QTest::newRow("4th") << 4 << 240;
    QTest::newRow("5th") << 5 << 480;
    QTest::newRow("6th: capped at 15 min") << 6 << 900;
    QTest::newRow("7th") << 7 << 900;
    QTest::newRow("1000th") << 1000 << 900;
}

void TestEchoServices::waits() {
    QFETCH(int, failures);
    QFETCH(int, seconds);
    QCOMPARE(BackOff::WaitSeconds(failures), seconds);
}

// Each row: a sequence of events; "F<s>" an automatic attempt failed at cxT0 + s seconds,
// "E" the back-off ended, "W<s>" / "D<s>" at cxT0 + s seconds it waits / is due.
void TestEchoServices::backOffAgainstClock_data() {
    QTest::addColumn<QStringList>("events");
    QTest::newRow("no failure: due at once") << QStringList{"D0", "D1"};
    QTest::newRow("first failure: 30 s") << QStringList{"F0", "W1", "W29", "D30", "D31"};
    QTest::newRow("doubling")
        << QStringList{"F0", "D30", "F31", "W90", "D91", "F100", "W219", "D220"};
    QTest::newRow("up to 15 minutes")
        << QStringList{"F0",    "F30",    "F90",    "F210",   "F450",  "W929",
                       "D930",  "F930",   "W1829",  "D1830",  "F1830", "W2729", "D2730"};
    QTest::newRow("an address ends it") << QStringList{"F0", "F30", "W40", "E", "D40", "F41",
                                                       "W70", "D71"};
    QTest::newRow("clock set back before the failure")
        << QStringList{"F600", "W601", "D599", "D0"};
}

void TestEchoServices::backOffAgainstClock() {
    QFETCH(QStringList, events);
    BackOff b;
    QCOMPARE(b.Next(), TDateTime(0));
    for (const QString& e : events) {
        const int s = e.mid(1).toInt();
        switch (e.at(0).toLatin1()) {
        case 'F':
            b.Failed(Sec(s));
            QVERIFY(b.Next() > Sec(s));
            break;
        case 'E':
            b.End();
            QCOMPARE(b.Failures(), 0);
            QCOMPARE(b.Next(), TDateTime(0));
            break;
        case 'W':
            QVERIFY2(b.Waiting(Sec(s)), qPrintable(e));
            break;
        case 'D':
            QVERIFY2(!b.Waiting(Sec(s)), qPrintable(e));
            break;
        default:
            QFAIL(qPrintable(e));
        }
    }
}

QTEST_GUILESS_MAIN(TestEchoServices)
#include "tst_echoservices.moc"
