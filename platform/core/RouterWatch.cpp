#include "platform/core/RouterWatch.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wanolog {

namespace {
// More than any announcement (PCP's are 1100 bytes at most): a longer datagram arrives cut
// to this size and is no announcement.
constexpr std::size_t kBufferSize = 2048;
// Datagrams read per wake-up: a flood on the LAN cannot hold the event loop.
constexpr int kReadsPerWake = 64;
} // namespace

RouterWatch::RouterWatch(QObject* parent) : QObject(parent) {}

RouterWatch::~RouterWatch() {
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

bool RouterWatch::Open(QString* error, std::uint16_t port) {
    const auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return false;
    };
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail("socket");
    // Other programs may listen for the same announcements (each gets its copy).
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
        return fail("socket options");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ALLHOSTS_GROUP);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail(qPrintable(QStringLiteral("port %1").arg(port)));
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, [this] { Read(); });
    return true;
}

void RouterWatch::SetGateways(const std::vector<DefaultGateway>& gateways) {
    addresses.clear();
    for (const DefaultGateway& g : gateways) {
        addresses.push_back(g.address);
        // Every interface that can multicast is in the all-hosts group already; joining it
        // here too keeps the datagrams coming should the socket's view of groups be narrowed.
        // It cannot fail in a way that matters: a refusal leaves the kernel's membership.
        if (fd < 0 || g.interface <= 0 || !joined.insert(g.interface).second)
            continue;
        ip_mreqn group{};
        group.imr_multiaddr.s_addr = htonl(INADDR_ALLHOSTS_GROUP);
        group.imr_ifindex = g.interface;
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
    }
}

void RouterWatch::Read() {
    alignas(8) static std::uint8_t buf[kBufferSize];
    for (int i = 0; i < kReadsPerWake; ++i) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN: all read; an error of a datagram concerns that datagram alone
        }
        if (from.sin_family != AF_INET)
            continue;
        const RouterAnnouncement word =
            ParseRouterAnnouncement(buf, std::size_t(n), ntohl(from.sin_addr.s_addr), addresses);
        if (word != RouterAnnouncement::None && OnAnnouncement)
            OnAnnouncement(word);
    }
}

} // namespace wanolog
