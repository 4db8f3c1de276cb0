// Fuzzes what the watch makes of an echo service's reply: the body to an address, and the
// address to its range, its IPv4-mapped IPv4 address and its IPv6 prefix. A crash or a
// broken invariant is a finding.

#include "FuzzCheck.h"

#include "engine/EchoServices.h"

#include <QByteArray>
#include <QString>

using namespace wanolog;

namespace {
bool Around(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    QString address;
    const bool ok = ParseReply(body, address);

    // Between what is cut off around it, a reply holds only printable ASCII, or it is none.
    qsizetype b = 0, e = body.size();
    while (b < e && Around(body[b]))
        ++b;
    while (e > b && Around(body[e - 1]))
        --e;
    bool plain = e > b;
    for (qsizetype i = b; i < e; ++i)
        plain = plain && body[i] > 0x20 && body[i] < 0x7f;
    FUZZ_CHECK(plain || !ok, fuzz::Hex(QString::fromLatin1(body)));
    if (!ok)
        return 0;

    // The canonical form is an address of its own, the same again.
    QString again;
    FUZZ_CHECK(ParseReply(address.toLatin1(), again) && again == address, address);
    FUZZ_CHECK(SameAddress(address, address.toUpper()), address);

    const QString range = NonPublicRange(address);
    const QString v4 = MappedIpv4(address);
    if (!v4.isEmpty()) {
        // The mapped form stands for its IPv4 address: the same one, the same range, no
        // IPv6 address and no prefix.
        QString parsed;
        FUZZ_CHECK(ParseAddress(v4, parsed) && parsed == v4 && !v4.contains(QLatin1Char(':')),
                   address + QStringLiteral(" -> ") + v4);
        FUZZ_CHECK(SameAddress(address, v4) && SameAddress(v4, address), address);
        FUZZ_CHECK(NonPublicRange(v4) == range, address);
        FUZZ_CHECK(!IsIpv6(address), address);
        FUZZ_CHECK(Ipv6Prefix(address, 64).isEmpty(), address);
    }
    if (IsIpv6(address)) {
        const int length = size > 0 ? data[0] % 129 : 64;
        const QString prefix = Ipv6Prefix(address, length);
        FUZZ_CHECK(prefix.endsWith(QLatin1Char('/') + QString::number(length)), address);
        FUZZ_CHECK(SamePrefix(prefix, prefix), prefix);
    } else {
        FUZZ_CHECK(Ipv6Prefix(address, 64).isEmpty(), address);
    }
    return 0;
}
