// What counts as an address, the list of echo services, and the waits of automatic checks
// after failed attempts: plain functions of their arguments and of the given clock values.
#include "engine/EchoServices.h"

#include <QUrl>
#include <QtTest>

using namespace wanolog;

namespace {

const Moment cxT0 = MomentOf(46082.5); // some noon in 2026

Moment Sec(int s) {
    return cxT0 + s * kOneSecond;
}

} // namespace

class TestEchoServices : public QObject {
    Q_OBJECT

private slots:
    void addressForm_data();
    void addressForm();
    void replyBody_data();
    void replyBody();
    void ipv4Forms_data();
    void ipv4Forms();
    void echoUrls_data();
    void echoUrls();
    void ipv6EchoUrls();
    void nonPublicRanges_data();
    void nonPublicRanges();
    void prefixes_data();
    void prefixes();
    void samePrefix_data();
    void samePrefix();
    void serviceName_data();
    void serviceName();
    void waits_data();
    void waits();
    void backOffAgainstClock_data();
    void backOffAgainstClock();
};

void TestEchoServices::addressForm_data() {
    QTest::addColumn<QString>("reply");   // already trimmed, as the probe hands it over
    QTest::addColumn<QString>("address"); // canonical form; empty: no address

    QTest::newRow("IPv4") << "203.0.113.7"
                          << "203.0.113.7";
    QTest::newRow("IPv4 edges") << "0.0.0.0"
                                << "0.0.0.0";
    QTest::newRow("IPv4 255") << "255.255.255.255"
                              << "255.255.255.255";
    QTest::newRow("IPv4 256") << "203.0.113.256"
                              << "";
    QTest::newRow("IPv4 leading zero") << "203.0.113.07"
                                       << "";
    QTest::newRow("IPv4 three parts") << "203.0.113"
                                      << "";
    QTest::newRow("IPv4 five parts") << "203.0.113.7.1"
                                     << "";
    QTest::newRow("IPv4 short form") << "3405803783"
                                     << "";
    QTest::newRow("IPv4 hex part") << "0xcb.0.113.7"
                                   << "";
    QTest::newRow("IPv4 space inside") << "203.0. 113.7"
                                       << "";
    QTest::newRow("IPv4 line end inside") << "203.0.113.7\r\n1"
                                          << "";
    QTest::newRow("IPv4 final dot") << "203.0.113.7."
                                    << "";
    QTest::newRow("IPv4 with port") << "203.0.113.7:80"
                                    << "";
    QTest::newRow("IPv6 compressed") << "2001:db8::1"
                                     << "2001:db8::1";
    QTest::newRow("IPv6 upper case") << "2001:DB8::ABCD"
                                     << "2001:db8::abcd";
    QTest::newRow("IPv6 full form") << "2001:0db8:0000:0000:0000:0000:0000:0001"
                                    << "2001:db8::1";
    QTest::newRow("IPv6 longest run of zeros") << "2001:db8:0:0:1:0:0:0"
                                               << "2001:db8:0:0:1::";
    QTest::newRow("IPv6 with IPv4 end") << "::ffff:203.0.113.7"
                                        << "::ffff:203.0.113.7";
    QTest::newRow("IPv6 two gaps") << "2001::db8::1"
                                   << "";
    QTest::newRow("IPv6 zone") << "fe80::1%eth0"
                               << "";
    QTest::newRow("IPv6 in brackets") << "[2001:db8::1]"
                                      << "";
    QTest::newRow("IPv6 space inside") << "2001:db8:: 1"
                                       << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("HTML") << "<html>"
                          << "";
    QTest::newRow("error word") << "Forbidden"
                                << "";
    QTest::newRow("19-byte error text") << "Too many requests!!"
                                        << "";
    QTest::newRow("host name") << "localhost"
                               << "";
    QTest::newRow("non-ASCII digits")
        << QString::fromUtf8("\xD9\xA2\xD9\xA0\xD9\xA3.0.113.7") << "";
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

void TestEchoServices::replyBody_data() {
    QTest::addColumn<QByteArray>("body"); // as the service sent it
    QTest::addColumn<QString>("address"); // canonical form; empty: no address

    auto row = [](const char* name, QByteArray body, const char* address) {
        QTest::newRow(name) << body << QString::fromLatin1(address);
    };
    row("bare", "203.0.113.7", "203.0.113.7");
    row("line end", "203.0.113.7\n", "203.0.113.7");
    row("CR LF", "203.0.113.7\r\n", "203.0.113.7");
    row("blanks, tabs and line ends around", " \t\r\n203.0.113.7 \t\r\n\n", "203.0.113.7");
    row("IPv6 with a line end", "2001:DB8::1\n", "2001:db8::1");
    row("IPv4-mapped, as spelt", "::ffff:c633:6401\n", "::ffff:198.51.100.1");
    row("empty", "", "");
    row("a line end only", "\r\n", "");
    row("blanks only", " \t ", "");
    row("NUL and more bytes", QByteArray("198.51.100.1\0tail", 17), "");
    row("NUL at the end", QByteArray("203.0.113.7\0", 12), "");
    row("NUL before the line end", QByteArray("203.0.113.7\0\n", 13), "");
    row("NUL at the start",
        QByteArray("\0"
                   "203.0.113.7",
                   12),
        "");
    row("NUL only", QByteArray("\0", 1), "");
    row("control byte at the start",
        "\x01"
        "203.0.113.7",
        "");
    row("escape at the end", "203.0.113.7\x1b", "");
    row("bell after the line end", "203.0.113.7\n\x07", "");
    row("form feed at the end", "203.0.113.7\f", "");
    row("vertical tab at the start", "\v203.0.113.7", "");
    row("DEL at the end", "203.0.113.7\x7f", "");
    row("CR inside", "203.0.113.7\r1", "");
    row("Latin-1 no-break space at the end", "203.0.113.7\xa0", "");
    row("UTF-8 no-break space at the end", "203.0.113.7\xc2\xa0", "");
}

void TestEchoServices::replyBody() {
    QFETCH(QByteArray, body);
    QFETCH(QString, address);
    QString out = QStringLiteral("untouched");
    const bool ok = ParseReply(body, out);
    QCOMPARE(ok, !address.isEmpty());
    QCOMPARE(out, ok ? address : QStringLiteral("untouched"));
}

// IPv4 addresses written as IPv6 ones: only the mapped form stands for its IPv4 address and
// is no IPv6 address; the compatible and translated forms are IPv6 addresses of ranges that
// are never public (nonPublicRanges).
void TestEchoServices::ipv4Forms_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("ipv6");    // IsIpv6
    QTest::addColumn<QString>("ipv4"); // MappedIpv4

    QTest::newRow("mapped") << "::ffff:198.51.100.1" << false << "198.51.100.1";
    QTest::newRow("mapped, in hex and upper case") << "::FFFF:C633:6401" << false << "198.51.100.1";
    QTest::newRow("mapped, written out") << "0:0:0:0:0:ffff:c633:6401" << false << "198.51.100.1";
    QTest::newRow("mapped 0.0.0.0") << "::ffff:0.0.0.0" << false << "0.0.0.0";
    QTest::newRow("compatible") << "::198.51.100.1" << true << "";
    QTest::newRow("translated") << "::ffff:0:c633:6401" << true << "";
    QTest::newRow("NAT64") << "64:ff9b::c633:6401" << true << "";
    QTest::newRow("IPv6") << "2001:db8::1" << true << "";
    QTest::newRow("IPv4") << "198.51.100.1" << false << "";
    QTest::newRow("no address") << "::ffff:text" << false << "";
}

void TestEchoServices::ipv4Forms() {
    QFETCH(QString, address);
    QFETCH(bool, ipv6);
    QFETCH(QString, ipv4);
    QCOMPARE(IsIpv6(address), ipv6);
    QCOMPARE(MappedIpv4(address), ipv4);
}

void TestEchoServices::echoUrls_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("urls");

    // Over HTTPS: a transparent proxy or an open network cannot answer in their name.
    const QStringList defaults{"https://api.ipify.org/", "https://checkip.amazonaws.com/",
                               "https://icanhazip.com/"};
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

void TestEchoServices::ipv6EchoUrls() {
    // Three services of their own, each on its own host, all over HTTPS.
    const QStringList urls = EchoUrls(QString(), kDefaultEchoUrls6);
    QCOMPARE(urls.size(), 3);
    QStringList hosts;
    for (const QString& url : urls) {
        QVERIFY2(url.startsWith(QLatin1String("https://")), qPrintable(url));
        hosts << QUrl(url).host();
    }
    hosts.removeDuplicates();
    QCOMPARE(hosts.size(), 3);
    QVERIFY(!urls.contains(QStringLiteral("https://api.ipify.org/")));
    QCOMPARE(EchoUrls(QStringLiteral(" http://[::1]:8080/ "), kDefaultEchoUrls6),
             QStringList{"http://[::1]:8080/"});
}

// Each range's first and last address, its neighbours outside, the forms that hold an IPv4
// address, the addresses a wider range leaves globally reachable, and the documentation
// ranges, which stay accepted.
void TestEchoServices::nonPublicRanges_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("range"); // empty: a public address

    struct Row {
        const char* address;
        const char* range;
    };
    const Row rows[] = {
        {"0.0.0.0", "this network"},
        {"0.255.255.255", "this network"},
        {"1.0.0.0", ""},
        {"9.255.255.255", ""},
        {"10.0.0.0", "private"},
        {"10.1.2.3", "private"},
        {"10.255.255.255", "private"},
        {"11.0.0.0", ""},
        {"100.63.255.255", ""},
        {"100.64.0.0", "shared, carrier-grade NAT"},
        {"100.127.255.255", "shared, carrier-grade NAT"},
        {"100.128.0.0", ""},
        {"126.255.255.255", ""},
        {"127.0.0.0", "loopback"},
        {"127.0.0.1", "loopback"},
        {"127.255.255.255", "loopback"},
        {"128.0.0.0", ""},
        {"169.253.255.255", ""},
        {"169.254.0.0", "link-local"},
        {"169.254.255.255", "link-local"},
        {"169.255.0.0", ""},
        {"172.15.255.255", ""},
        {"172.16.0.0", "private"},
        {"172.31.255.255", "private"},
        {"172.32.0.0", ""},
        {"192.167.255.255", ""},
        {"192.168.0.0", "private"},
        {"192.168.255.255", "private"},
        {"192.169.0.0", ""},
        {"223.255.255.255", ""},
        {"224.0.0.0", "multicast"},
        {"239.255.255.255", "multicast"},
        {"240.0.0.0", "reserved"},
        {"255.255.255.254", "reserved"},
        {"255.255.255.255", "broadcast"},
        {"192.0.2.1", ""},
        {"198.51.100.1", ""},
        {"203.0.113.7", ""},
        {"191.255.255.255", ""},
        {"192.0.0.0", "IPv4 service continuity"},
        {"192.0.0.7", "IPv4 service continuity"},
        {"192.0.0.8", "dummy address"},
        {"192.0.0.9", ""},  // Port Control Protocol anycast: globally reachable
        {"192.0.0.10", ""}, // TURN anycast: globally reachable
        {"192.0.0.11", "IETF protocol assignments"},
        {"192.0.0.169", "IETF protocol assignments"},
        {"192.0.0.170", "NAT64 discovery"},
        {"192.0.0.171", "NAT64 discovery"},
        {"192.0.0.172", "IETF protocol assignments"},
        {"192.0.0.255", "IETF protocol assignments"},
        {"192.0.1.0", ""},
        {"192.31.196.1", ""}, // AS112
        {"192.52.193.1", ""}, // AMT
        {"192.88.98.255", ""},
        {"192.88.99.0", "6to4 relay anycast, deprecated"},
        {"192.88.99.1", "6to4 relay anycast, deprecated"},
        {"192.88.99.2", ""}, // 6a44 relay anycast: globally reachable
        {"192.88.99.255", "6to4 relay anycast, deprecated"},
        {"192.88.100.0", ""},
        {"192.175.48.1", ""}, // AS112
        {"198.17.255.255", ""},
        {"198.18.0.0", "benchmarking"},
        {"198.19.255.255", "benchmarking"},
        {"198.20.0.0", ""},
        {"::", "unspecified"},
        {"::1", "loopback"},
        {"::2", "IPv4-compatible, deprecated"},
        {"::198.51.100.1", "IPv4-compatible, deprecated"},
        {"::255.255.255.255", "IPv4-compatible, deprecated"},
        {"::1:0:0", ""},
        {"::fffe:ffff:ffff", ""},
        {"::ffff:0:0:0", "IPv4-translated"},
        {"::ffff:0:a01:203", "IPv4-translated"},
        {"::ffff:0:c633:6401", "IPv4-translated"},
        {"::ffff:0:ffff:ffff", "IPv4-translated"},
        {"::ffff:1:0:0", ""},
        {"64:ff9b::a01:203", "private"},
        {"64:ff9b::7f00:1", "loopback"},
        {"64:ff9b::6440:1", "shared, carrier-grade NAT"},
        {"64:ff9b::ffff:ffff", "broadcast"},
        {"64:ff9b::c633:6401", ""},
        {"64:ff9b::cb00:7107", ""},
        {"64:ff9b:1::", "local-use NAT64"},
        {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", "local-use NAT64"},
        {"100::", "discard-only"},
        {"100::ffff:ffff:ffff:ffff", "discard-only"},
        {"100:0:0:1::", "dummy prefix"},
        {"100:0:0:1:ffff:ffff:ffff:ffff", "dummy prefix"},
        {"2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
        {"2001::", ""}, // Teredo
        {"2001:0:ffff:ffff:ffff:ffff:ffff:ffff", ""},
        {"2001:1::", "IETF protocol assignments"},
        {"2001:1::1", ""}, // PCP anycast
        {"2001:1::2", ""}, // TURN anycast
        {"2001:1::3", ""}, // DNS-SD service registration anycast
        {"2001:1::4", "IETF protocol assignments"},
        {"2001:2::", "benchmarking"},
        {"2001:2:0:ffff:ffff:ffff:ffff:ffff", "benchmarking"},
        {"2001:2:1::", "IETF protocol assignments"},
        {"2001:3::1", ""},     // AMT
        {"2001:4:112::1", ""}, // AS112
        {"2001:4:113::", "IETF protocol assignments"},
        {"2001:10::1", "ORCHID, deprecated"},
        {"2001:1f:ffff:ffff:ffff:ffff:ffff:ffff", "ORCHID, deprecated"},
        {"2001:20::1", ""}, // ORCHIDv2
        {"2001:30::1", ""}, // drone remote ID tags
        {"2001:40::", "IETF protocol assignments"},
        {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", "IETF protocol assignments"},
        {"2001:200::", ""},
        {"2002::", "this network"},
        {"2002:a01:203::1", "private"},
        {"2002:c0a8:101:1::1", "private"},
        {"2002:6440:1::", "shared, carrier-grade NAT"},
        {"2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "broadcast"},
        {"2002:c633:6401::1", ""},
        {"2002:cb00:7107:1::1", ""},
        {"2003::", ""},
        {"2620:4f:8000::1", ""}, // AS112
        {"3fff::1", ""},         // documentation
        {"5eff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
        {"5f00::", "segment routing"},
        {"5f00:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "segment routing"},
        {"5f01::", ""},
        {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
        {"fe80::", "link-local"},
        {"fe80::1", "link-local"},
        {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "link-local"},
        {"fec0::", "site-local, deprecated"},
        {"fec0::1", "site-local, deprecated"},
        {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "site-local, deprecated"},
        {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", ""},
        {"fc00::", "unique local"},
        {"fd12:3456::1", "unique local"},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "unique local"},
        {"fe00::", ""},
        {"ff00::", "multicast"},
        {"ff02::1", "multicast"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "multicast"},
        {"2001:db8::1", ""},
        {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", ""},
        {"2a00:1450::1", ""},
        {"::ffff:10.1.2.3", "private"},
        {"::ffff:100.64.0.1", "shared, carrier-grade NAT"},
        {"::ffff:127.0.0.1", "loopback"},
        {"::ffff:192.168.1.1", "private"},
        {"::ffff:198.18.0.1", "benchmarking"},
        {"::ffff:192.0.0.9", ""},
        {"::ffff:255.255.255.255", "broadcast"},
        {"::ffff:0.0.0.0", "this network"},
        {"::ffff:203.0.113.7", ""},
    };
    for (const Row& r : rows)
        QTest::newRow(r.address) << QString::fromLatin1(r.address) << QString::fromLatin1(r.range);
}

void TestEchoServices::nonPublicRanges() {
    QFETCH(QString, address);
    QFETCH(QString, range);
    QCOMPARE(NonPublicRange(address), range);
}

void TestEchoServices::prefixes_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("/64") << "2001:db8:1:2:a:b:c:d" << 64 << "2001:db8:1:2::/64";
    QTest::newRow("/64 of a rotated address")
        << "2001:db8:1:2:9:8:7:6" << 64 << "2001:db8:1:2::/64";
    QTest::newRow("/56 cuts inside a group") << "2001:db8:1:2ff::1" << 56 << "2001:db8:1:200::/56";
    QTest::newRow("/48") << "2001:db8:1:2::1" << 48 << "2001:db8:1::/48";
    QTest::newRow("/1") << "2001:db8::1" << 1 << "::/1";
    QTest::newRow("/128 the whole address") << "2001:db8::1" << 128 << "2001:db8::1/128";
    QTest::newRow("/63 cuts a bit") << "2001:db8:0:3::1" << 63 << "2001:db8:0:2::/63";
    QTest::newRow("IPv4 has none") << "203.0.113.7" << 64 << "";
    QTest::newRow("IPv4-mapped has none") << "::ffff:198.51.100.1" << 64 << "";
    QTest::newRow("no address") << "text" << 64 << "";
}

void TestEchoServices::prefixes() {
    QFETCH(QString, address);
    QFETCH(int, length);
    QFETCH(QString, prefix);
    QCOMPARE(Ipv6Prefix(address, length), prefix);
}

void TestEchoServices::samePrefix_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("equal") << "2001:db8:1:2::/64"
                           << "2001:db8:1:2::/64" << true;
    QTest::newRow("another /64") << "2001:db8:1:2::/64"
                                 << "2001:db8:1:3::/64" << false;
    // A shorter length chosen later: the same network, no new prefix.
    QTest::newRow("/64 inside the /56") << "2001:db8:1:2::/64"
                                        << "2001:db8:1::/56" << true;
    QTest::newRow("/64 outside the /56") << "2001:db8:1:1202::/64"
                                         << "2001:db8:1::/56" << false;
    QTest::newRow("none known") << ""
                                << "2001:db8:1:2::/64" << false;
    QTest::newRow("no length") << "2001:db8:1:2::"
                               << "2001:db8:1:2::/64" << false;
}

void TestEchoServices::samePrefix() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(SamePrefix(a, b), same);
    QCOMPARE(SamePrefix(b, a), same);
}

void TestEchoServices::serviceName_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("host") << "http://api.ipify.org/"
                          << "api.ipify.org";
    QTest::newRow("host and port") << "http://127.0.0.1:8080/ip"
                                   << "127.0.0.1:8080";
    QTest::newRow("not a URL") << "nonsense"
                               << "nonsense";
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
    QTest::newRow("doubling") << QStringList{"F0",  "D30",  "F31",  "W90",
                                             "D91", "F100", "W219", "D220"};
    QTest::newRow("up to 15 minutes")
        << QStringList{"F0",   "F30",   "F90",   "F210",  "F450",  "W929", "D930",
                       "F930", "W1829", "D1830", "F1830", "W2729", "D2730"};
    QTest::newRow("an address ends it")
        << QStringList{"F0", "F30", "W40", "E", "D40", "F41", "W70", "D71"};
    QTest::newRow("clock set back before the failure") << QStringList{"F600", "W601", "D599", "D0"};
}

void TestEchoServices::backOffAgainstClock() {
    QFETCH(QStringList, events);
    BackOff b;
    QCOMPARE(b.Next(), kNever);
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
            QCOMPARE(b.Next(), kNever);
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
