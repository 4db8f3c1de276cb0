#pragma once
// Watches the kernel's routing messages (a NETLINK_ROUTE socket read from the event loop)
// for changes that can move the public address: a default route, an address, or a link
// that goes up or down, on any interface but loopback. No polling, no thread.

#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;
struct nlmsghdr;

namespace wanolog {

// The gateway of an IPv4 default route: the router whose announcements are heard.
struct DefaultGateway {
    std::uint32_t address = 0; // host byte order
    int interface = 0;         // its index; 0: none given
    bool operator==(const DefaultGateway&) const = default;
};

// Tells which routing messages are a change of the way out. It keeps the links, addresses
// and default routes it has seen, so the messages that only repeat them (lifetimes renewed
// by every router advertisement, a wireless scan, an address turning from tentative to
// valid) are no change. Its memory is bounded by what the machine has configured.
class NetChangeFilter {
public:
    // One datagram: a batch of messages. Messages addressed to ownPort (not 0) answer our
    // own dumps of the present state: they teach it and are no change. dumpDone is set when
    // the datagram ends such a dump. True when any message is a change.
    bool Feed(const void* data, std::size_t size, unsigned ownPort = 0, bool* dumpDone = nullptr);
    // Forgets everything (before the dumps are asked for again).
    void Clear();
    // The gateways of the IPv4 default routes it knows, each once, in a stable order.
    std::vector<DefaultGateway> Gateways() const;

private:
    bool Message(const ::nlmsghdr* h, bool learn);
    bool Link(const ::nlmsghdr* h, bool learn);
    bool Address(const ::nlmsghdr* h, bool learn);
    bool Route(const ::nlmsghdr* h, bool learn);
    bool Loopback(int index) const;

    std::map<int, unsigned> links;   // interface index -> its flags
    std::set<std::string> addresses; // index, family, prefix length, address
    std::set<std::string> routes;    // family, table, interface, gateway, metric, length
    std::map<std::string, DefaultGateway> gateways; // the IPv4 default routes' keys -> gateway
};

class NetWatch : public QObject {
    Q_OBJECT
public:
    explicit NetWatch(QObject* parent = nullptr);
    ~NetWatch() override;

    // Opens the socket and asks for the present state. False (with the reason) when the
    // kernel's routing messages cannot be had here.
    bool Open(QString* error);
    // Called from the event loop after a change (each burst may call it several times).
    std::function<void()> OnChange;
    // Called from the event loop when the default routes' gateways are others (the first
    // time once the present routes are known).
    std::function<void(const std::vector<DefaultGateway>&)> OnGateways;

private:
    void Read();
    bool RequestDump();
    void Resync();

    int fd = -1;
    unsigned port = 0; // our socket's port id: replies to our dumps carry it
    unsigned sequence = 0;
    int dumpsAsked = 0;   // dumps asked for so far (link, address, route)
    bool dumping = false; // one of them is being answered
    bool resync = false;  // messages were lost: learn everything again
    QSocketNotifier* notifier = nullptr;
    NetChangeFilter filter;
    std::vector<DefaultGateway> gatewaysTold;
};

} // namespace wanolog
