/*
 * Turns the texts of an address check into checked and comparable forms: a settings value into
 * service URLs, a reply into an address, an address into a range name or a prefix. ParseAddress
 * comes first on that path, because the later comparisons work on strings and need one spelling
 * for each address. Range checks and prefix cuts work on the bytes inet_pton fills in, which are
 * in network order, so the leading bits come first. BackOff holds the only changing state, a
 * failure count and the time of the last failure, and takes the current time from its caller.
 */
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

// Compares spelling, not value: "::1" and "0:0:0:0:0:0:0:1" count as different, so both sides
// should be in the form ParseAddress gives.
bool SameAddress(const QString& a, const QString& b) {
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

namespace {

// The ranges no echo service can rightly answer with: nobody's public address, yet what a
// proxy, a carrier-grade NAT or a misconfigured service may report.
struct Range {
    int family; // AF_INET or AF_INET6
    unsigned char net[16];
    int bits;
    const char* name;
};

const Range kNonPublic[] = {
    {AF_INET, {0}, 8, "this network"},
    {AF_INET, {10}, 8, "private"},
    {AF_INET, {100, 64}, 10, "shared, carrier-grade NAT"},
    {AF_INET, {127}, 8, "loopback"},
    {AF_INET, {169, 254}, 16, "link-local"},
    {AF_INET, {172, 16}, 12, "private"},
    {AF_INET, {192, 168}, 16, "private"},
    {AF_INET, {224}, 4, "multicast"},
    {AF_INET, {255, 255, 255, 255}, 32, "broadcast"},
    {AF_INET, {240}, 4, "reserved"},
    {AF_INET6, {0}, 128, "unspecified"},
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, "loopback"},
    {AF_INET6, {0xfe, 0x80}, 10, "link-local"},
    {AF_INET6, {0xfc}, 7, "unique local"},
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
    if (family == AF_INET6 && std::memcmp(bytes, kMapped, sizeof kMapped) == 0)
        return RangeOf(AF_INET, bytes + sizeof kMapped);
    for (const Range& r : kNonPublic) {
        if (r.family == family && InPrefix(bytes, r.net, r.bits))
            return r.name;
    }
    return nullptr;
}

bool ParseIpv6(const QString& text, in6_addr& out) {
    return inet_pton(AF_INET6, text.toLatin1().constData(), &out) == 1;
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

bool IsIpv6(const QString& address) {
    in6_addr v6{};
    return address.contains(QLatin1Char(':')) && ParseIpv6(address, v6);
}

QString Ipv6Prefix(const QString& address, int length) {
    in6_addr v6{};
    if (!address.contains(QLatin1Char(':')) || !ParseIpv6(address, v6))
        return QString();
    length = std::clamp(length, 0, 128);
    for (int i = 0; i < 16; ++i) {
        // The bits of byte i that stay. For length 60, bytes 0 to 6 keep 8, byte 7 keeps 4 (mask
        // 0xf0) and the rest keep none and become zero.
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

int BackOff::WaitSeconds(int failures) {
    // The waits run 30, 60, 120, 240, 480; the sixth doubling step would give 960 and is cut to
    // 900. The loop stops at the limit, so a large count cannot overflow the product.
    int wait = kFirstWaitSeconds;
    for (int i = 1; i < failures && wait < kMaxWaitSeconds; ++i)
        wait *= 2;
    return wait < kMaxWaitSeconds ? wait : kMaxWaitSeconds;
}

void BackOff::Failed(TDateTime now) {
    if (failures < 1000) // the wait stopped growing long before; no overflow
        ++failures;
    failedAt = now;
}

void BackOff::End() {
    failures = 0;
    failedAt = 0;
}

bool BackOff::Waiting(TDateTime now) const {
    if (failures == 0 || now < failedAt)
        return false;
    // Compared in seconds with a millisecond's slack: a tick that lands on the end of the
    // wait is not put off to the next one by a rounding error of the day fraction.
    return (now - failedAt) * 86400.0 < WaitSeconds(failures) - 0.001;
}

TDateTime BackOff::Next() const {
    return failures == 0 ? 0 : failedAt + WaitSeconds(failures) * kOneSecond;
}

} // namespace wanolog
