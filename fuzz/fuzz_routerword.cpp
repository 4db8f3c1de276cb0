// Fuzzes what the router watch makes of a datagram on port 5350: the first four bytes are
// the sender, the rest the datagram. A crash, a read beyond the datagram (the sanitizer
// sees it: the datagram is copied to a buffer of its own size) or a broken invariant is a
// finding.

#include "FuzzCheck.h"

#include "platform/core/RouterAnnouncement.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <memory>
#include <vector>

using namespace wanolog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    std::uint32_t sender;
    std::memcpy(&sender, data, sizeof sender);
    const std::size_t n = size - 4;
    const auto datagram = std::make_unique<std::uint8_t[]>(n ? n : 1);
    std::memcpy(datagram.get(), data + 4, n);
    const QString hex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).toHex());

    const std::vector<std::uint32_t> gateways{sender, 0x0A000001};
    const RouterAnnouncement word = ParseRouterAnnouncement(datagram.get(), n, sender, gateways);
    // Only the two forms are announcements.
    if (word == RouterAnnouncement::NatPmp)
        FUZZ_CHECK(n == 12 && datagram[0] == 0 && datagram[1] == 128, hex);
    if (word == RouterAnnouncement::Pcp)
        FUZZ_CHECK(n >= 24 && n <= 1100 && n % 4 == 0 && datagram[0] == 2 && datagram[1] == 0x80,
                   hex);
    // The sender decides nothing about the form, and only a gateway is heard.
    const std::uint32_t other = sender ^ 0x01000000;
    FUZZ_CHECK(ParseRouterAnnouncement(datagram.get(), n, other, {other}) == word || sender == 0 ||
                   other == 0,
               hex);
    FUZZ_CHECK(ParseRouterAnnouncement(datagram.get(), n, sender, {other}) ==
                   RouterAnnouncement::None,
               hex);
    FUZZ_CHECK(ParseRouterAnnouncement(datagram.get(), n, sender, {}) == RouterAnnouncement::None,
               hex);
    return 0;
}
