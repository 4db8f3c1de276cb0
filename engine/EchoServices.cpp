#include "engine/EchoServices.h"

#include <QUrl>

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace wanolog {

namespace {
// The words of a text between blanks and tabs. (No regular expression: the service would
// map and touch the PCRE library for this alone.)
QStringList Words(const QString& text) {
    QStringList words;
    qsizetype start = -1;
    // Runs one step past the last character: the end counts as a blank and so closes a word that
    // reaches it. The size test stands first in the condition, so text[i] is not read there.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool blank =
            i == text.size() || text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t');
        if (!blank && start < 0)
            start = i;
        else if (blank && start >= 0) {
            words << text.mid(start, i - start);
            start = -1;
        }
    }
    return words;
}
} // namespace

QStringList EchoUrls(const QString& setting, const char* defaults) {
    const QStringList urls = Words(setting);
    // A setting of blanks alone yields no words and so falls back to the defaults just as an empty
    // one does.
    return urls.isEmpty() ? Words(QString::fromLatin1(defaults)) : urls;
}

QString EchoServiceName(const QString& url) {
    const QUrl parsed(url);
    QString host = parsed.host();
    // A text without a scheme, such as "example.org/ip", parses as a path with no host; it is then
    // shown whole rather than as an empty name.
    if (host.isEmpty())
        return url;
    // QUrl gives the host without brackets; without them here, ::1 with port 8080 would read as
    // "::1:8080".
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']'); // an IPv6 address, as in a URL
    return parsed.port() >= 0 ? host + QLatin1Char(':') + QString::number(parsed.port()) : host;
}

bool ParseAddress(const QString& reply, QString& address) {
    // inet_pton reads bytes; anything outside ASCII is no address anyway.
    for (const QChar c : reply) {
        // Blanks and control characters are refused too, so the caller must trim first. A NUL let
        // through would end the C string early, and inet_pton would accept the part before it.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    const QByteArray text = reply.toLatin1();
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    // An empty reply passes the loop above but fails both parses. On each failing path address
    // keeps what the caller had in it.
    if (inet_pton(AF_INET, text.constData(), &v4) == 1) {
        if (!inet_ntop(AF_INET, &v4, out, sizeof out))
            return false;
        address = QString::fromLatin1(out);
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        if (!inet_ntop(AF_INET6, &v6, out, sizeof out))
            return false;
        // Writing the parsed bytes back gives one spelling: "2001:DB8:0:0::1" becomes
        // "2001:db8::1".
        address = QString::fromLatin1(out);
        return true;
    }
    return false;
}

bool ParseReply(const QByteArray& body, QString& address) {
    // What an echo service may put around the address: a line end, blanks. Any other
    // control byte, a NUL too, leaves it in the text, and the text is then no address.
    auto around = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    qsizetype b = 0, e = body.size();
    while (b < e && around(body[b]))
        ++b;
    while (e > b && around(body[e - 1]))
        --e;
    return ParseAddress(QString::fromLatin1(body.constData() + b, e - b), address);
}

namespace {
bool SameText(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= 'A' && x <= 'Z')
            x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z')
            y = y - 'A' + 'a';
        if (x != y)
            return false;
    }
    return true;
}
} // namespace

bool SameAddress(const QString& a, const QString& b) {
    if (SameText(a, b))
        return true;
    // An older file may hold an IPv4 address in its IPv4-mapped spelling.
    const QString a4 = MappedIpv4(a), b4 = MappedIpv4(b);
    return (!a4.isEmpty() || !b4.isEmpty()) &&
           SameText(a4.isEmpty() ? a : a4, b4.isEmpty() ? b : b4);
}

namespace {

// The ranges no echo service can rightly answer with: nobody's public address, yet what a
// proxy, a carrier-grade NAT or a misconfigured service may report. After the IANA IPv4 and
// IPv6 special-purpose address registries; the most specific range that holds an address
// decides. A range without a name (and no IPv4 address inside) is one the registry calls
// globally reachable inside a wider one that is not. The documentation ranges are not here:
// echo services of one's own answer with them in tests.
struct Range {
    int family; // AF_INET or AF_INET6
    unsigned char net[16];
    int bits;
    const char* name;  // nullptr: public
    int embedded = -1; // >= 0: judged by the IPv4 address at this byte instead
};

const Range kNonPublic[] = {
    {AF_INET, {0}, 8, "this network"},
    {AF_INET, {10}, 8, "private"},
    {AF_INET, {100, 64}, 10, "shared, carrier-grade NAT"},
    {AF_INET, {127}, 8, "loopback"},
    {AF_INET, {169, 254}, 16, "link-local"},
    {AF_INET, {172, 16}, 12, "private"},
    {AF_INET, {192, 0, 0}, 24, "IETF protocol assignments"},
    {AF_INET, {192, 0, 0, 0}, 29, "IPv4 service continuity"}, // DS-Lite's own addresses
    {AF_INET, {192, 0, 0, 8}, 32, "dummy address"},
    {AF_INET, {192, 0, 0, 9}, 32, nullptr},  // Port Control Protocol anycast
    {AF_INET, {192, 0, 0, 10}, 32, nullptr}, // TURN anycast
    {AF_INET, {192, 0, 0, 170}, 31, "NAT64 discovery"},
    {AF_INET, {192, 88, 99}, 24, "6to4 relay anycast, deprecated"},
    {AF_INET, {192, 88, 99, 2}, 32, nullptr}, // 6a44 relay anycast
    {AF_INET, {192, 168}, 16, "private"},
    {AF_INET, {198, 18}, 15, "benchmarking"},
    {AF_INET, {224}, 4, "multicast"},
    {AF_INET, {240}, 4, "reserved"},
    {AF_INET, {255, 255, 255, 255}, 32, "broadcast"},

    {AF_INET6, {0}, 128, "unspecified"},
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, "loopback"},
    {AF_INET6, {0}, 96, "IPv4-compatible, deprecated"},
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, nullptr, 12}, // IPv4-mapped
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, 96, "IPv4-translated"},
    {AF_INET6, {0, 0x64, 0xff, 0x9b}, 96, nullptr, 12}, // NAT64
    {AF_INET6, {0, 0x64, 0xff, 0x9b, 0, 1}, 48, "local-use NAT64"},
    {AF_INET6, {1}, 64, "discard-only"},
    {AF_INET6, {1, 0, 0, 0, 0, 0, 0, 1}, 64, "dummy prefix"},
    {AF_INET6, {0x20, 0x01}, 23, "IETF protocol assignments"},
    {AF_INET6, {0x20, 0x01}, 32, nullptr}, // Teredo, a NAT's client reached over IPv4
    {AF_INET6, {0x20, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, nullptr}, // PCP
    {AF_INET6, {0x20, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, 128, nullptr}, // TURN
    {AF_INET6, {0x20, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 128, nullptr}, // DNS-SD
    {AF_INET6, {0x20, 0x01, 0, 2, 0, 0}, 48, "benchmarking"},
    {AF_INET6, {0x20, 0x01, 0, 3}, 32, nullptr},             // AMT
    {AF_INET6, {0x20, 0x01, 0, 4, 0x01, 0x12}, 48, nullptr}, // AS112
    {AF_INET6, {0x20, 0x01, 0, 0x10}, 28, "ORCHID, deprecated"},
    {AF_INET6, {0x20, 0x01, 0, 0x20}, 28, nullptr}, // ORCHIDv2
    {AF_INET6, {0x20, 0x01, 0, 0x30}, 28, nullptr}, // drone remote ID tags
    {AF_INET6, {0x20, 0x02}, 16, nullptr, 2},       // 6to4
    {AF_INET6, {0x5f, 0x00}, 16, "segment routing"},
    {AF_INET6, {0xfc}, 7, "unique local"},
    {AF_INET6, {0xfe, 0x80}, 10, "link-local"},
    {AF_INET6, {0xfe, 0xc0}, 10, "site-local, deprecated"},
    {AF_INET6, {0xff}, 8, "multicast"},
};

// The IPv4-mapped IPv6 addresses, ::ffff:0:0/96.
const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool InPrefix(const unsigned char* address, const unsigned char* net, int bits) {
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
        if ((address[i] & mask) != (net[i] & mask))
            return false;
    }
    return true;
}

const char* RangeOf(int family, const unsigned char* bytes) {
    const Range* best = nullptr;
    for (const Range& r : kNonPublic) {
        if (r.family == family && (!best || r.bits > best->bits) && InPrefix(bytes, r.net, r.bits))
            best = &r;
    }
    if (!best)
        return nullptr;
    // Only IPv6 ranges embed an IPv4 address, and an IPv4 range embeds none: no deeper.
    return best->embedded >= 0 ? RangeOf(AF_INET, bytes + best->embedded) : best->name;
}

bool ParseIpv6(const QString& text, in6_addr& out) {
    return text.contains(QLatin1Char(':')) &&
           inet_pton(AF_INET6, text.toLatin1().constData(), &out) == 1;
}

bool IsMapped(const in6_addr& v6) {
    return std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0;
}

} // namespace

QString NonPublicRange(const QString& address) {
    const QByteArray text = address.toLatin1();
    const char* name = nullptr;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        name = RangeOf(AF_INET, reinterpret_cast<const unsigned char*>(&v4));
    else if (inet_pton(AF_INET6, text.constData(), &v6) == 1)
        name = RangeOf(AF_INET6, v6.s6_addr);
    // Text that is no address also gives an empty result, so empty means "can be public" only for
    // input that has already been parsed.
    return name ? QString::fromLatin1(name) : QString();
}

QString MappedIpv4(const QString& address) {
    in6_addr v6{};
    if (!ParseIpv6(address, v6) || !IsMapped(v6))
        return QString();
    char out[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, v6.s6_addr + sizeof kMapped, out, sizeof out))
        return QString();
    return QString::fromLatin1(out);
}

bool IsIpv6(const QString& address) {
    in6_addr v6{};
    return ParseIpv6(address, v6) && !IsMapped(v6);
}

QString Ipv6Prefix(const QString& address, int length) {
    in6_addr v6{};
    if (!ParseIpv6(address, v6) || IsMapped(v6))
        return QString();
    length = std::clamp(length, 0, 128);
    for (int i = 0; i < 16; ++i) {
        const int keep = std::clamp(length - 8 * i, 0, 8);
        v6.s6_addr[i] &= keep == 8 ? 0xff : (0xff << (8 - keep)) & 0xff;
    }
    char out[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET6, &v6, out, sizeof out))
        return QString();
    return QString::fromLatin1(out) + QLatin1Char('/') + QString::number(length);
}

bool SamePrefix(const QString& a, const QString& b) {
    const qsizetype slashA = a.lastIndexOf(QLatin1Char('/'));
    const qsizetype slashB = b.lastIndexOf(QLatin1Char('/'));
    if (slashA < 0 || slashB < 0)
        return false;
    bool okA = false, okB = false;
    const int lengthA = a.mid(slashA + 1).toInt(&okA);
    const int lengthB = b.mid(slashB + 1).toInt(&okB);
    if (!okA || !okB)
        return false;
    // 2001:db8:1:2::/64 and 2001:db8:1::/56 are both cut to 56 bits, give "2001:db8:1::/56" and so
    // count as the same network.
    const int shorter = std::min(lengthA, lengthB);
    const QString cutA = Ipv6Prefix(a.left(slashA), shorter);
    // Two texts that are no IPv6 addresses both give an empty prefix; without the first test they
    // would count as equal.
    return !cutA.isEmpty() && cutA == Ipv6Prefix(b.left(slashB), shorter);
}

QString AddressKey(int family, const QString& address, int prefixLength) {
    return family == 6 ? Ipv6Prefix(address, prefixLength) : address;
}

bool SameKey(int family, const QString& a, const QString& b) {
    return family == 6 ? SamePrefix(a, b) : SameAddress(a, b);
}

int BackOff::WaitSeconds(int failures) {
    // The waits run 30, 60, 120, 240, 480; the sixth doubling step would give 960 and is cut to
    // 900. The loop stops at the limit, so a large count cannot overflow the product.
    int wait = kFirstWaitSeconds;
    for (int i = 1; i < failures && wait < kMaxWaitSeconds; ++i)
        wait *= 2;
    return wait < kMaxWaitSeconds ? wait : kMaxWaitSeconds;
}

void BackOff::Failed(Moment now) {
    if (failures < 1000) // the wait stopped growing long before; no overflow
        ++failures;
    failedAt = now;
}

void BackOff::End() {
    failures = 0;
    failedAt = kNever;
}

bool BackOff::Waiting(Moment now) const {
    if (failures == 0 || now < failedAt)
        return false;
    return now < Next();
}

Moment BackOff::Next() const {
    return failures == 0 ? kNever : failedAt + WaitSeconds(failures) * kOneSecond;
}

} // namespace wanolog
