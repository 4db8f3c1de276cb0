#include "platform/core/NetWatch.h"

#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wanolog {

namespace {

// What of a link's flags matters for the way out.
constexpr unsigned kLinkStateFlags = IFF_UP | IFF_RUNNING | IFF_LOWER_UP;

template <class T> const T* Payload(const nlmsghdr* h) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(T)))
        return nullptr;
    return static_cast<const T*>(NLMSG_DATA(h));
}

// The attributes after a message's fixed part, as type -> bytes (later ones win).
template <class T> std::map<int, std::string> Attributes(const nlmsghdr* h) {
    std::map<int, std::string> out;
    const auto* a = reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(h)) +
                                                    NLMSG_ALIGN(sizeof(T)));
    int len = int(h->nlmsg_len) - int(NLMSG_LENGTH(sizeof(T)));
    for (; len > 0 && RTA_OK(a, len); a = RTA_NEXT(a, len))
        out[a->rta_type] =
            std::string(static_cast<const char*>(RTA_DATA(a)), std::size_t(RTA_PAYLOAD(a)));
    return out;
}

std::string Field(const std::map<int, std::string>& attrs, int type) {
    const auto it = attrs.find(type);
    return it == attrs.end() ? std::string() : it->second;
}

std::string Key(std::initializer_list<std::string> parts) {
    std::string key;
    for (const std::string& p : parts) {
        key += std::to_string(p.size());
        key += ':';
        key += p;
    }
    return key;
}

std::string Num(long long n) {
    return std::to_string(n);
}

} // namespace

void NetChangeFilter::Clear() {
    links.clear();
    addresses.clear();
    routes.clear();
    gateways.clear();
}

std::vector<DefaultGateway> NetChangeFilter::Gateways() const {
    std::vector<DefaultGateway> out;
    for (const auto& [key, gateway] : gateways)
        if (std::find(out.begin(), out.end(), gateway) == out.end())
            out.push_back(gateway);
    return out;
}

bool NetChangeFilter::Feed(const void* data, std::size_t size, unsigned ownPort, bool* dumpDone) {
    bool change = false;
    auto* h = static_cast<const nlmsghdr*>(data);
    int len = int(size);
    for (; NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
        const bool ours = ownPort != 0 && h->nlmsg_pid == ownPort;
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
            if (ours && dumpDone)
                *dumpDone = true;
            continue;
        }
        change |= Message(h, ours);
    }
    return change;
}

bool NetChangeFilter::Message(const nlmsghdr* h, bool learn) {
    switch (h->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
        return Link(h, learn);
    case RTM_NEWADDR:
    case RTM_DELADDR:
        return Address(h, learn);
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
        return Route(h, learn);
    default:
        return false;
    }
}

bool NetChangeFilter::Loopback(int index) const {
    const auto it = links.find(index);
    return it != links.end() && (it->second & IFF_LOOPBACK);
}

// A link counts when it goes up or down (carrier, administrative state) or goes away while
// up: IPv4 routes vanish with a link without a message of their own. A new link counts
// only once it has an address; repeated messages (a wireless scan) change nothing.
bool NetChangeFilter::Link(const nlmsghdr* h, bool learn) {
    const auto* ifi = Payload<ifinfomsg>(h);
    if (!ifi)
        return false;
    const int index = ifi->ifi_index;
    const auto it = links.find(index);
    if (h->nlmsg_type == RTM_DELLINK) {
        if (it == links.end())
            return false;
        const unsigned old = it->second;
        links.erase(it);
        return !learn && !(old & IFF_LOOPBACK) && (old & IFF_UP);
    }
    const unsigned flags = ifi->ifi_flags;
    const bool known = it != links.end();
    const unsigned old = known ? it->second : 0;
    links[index] = flags;
    if (learn || !known || (flags & IFF_LOOPBACK))
        return false;
    return ((old ^ flags) & kLinkStateFlags) != 0;
}

// An address of global (or site) scope on an interface other than loopback. Host and link
// scope addresses (127.0.0.1, ::1, fe80::) never carry traffic to the internet.
bool NetChangeFilter::Address(const nlmsghdr* h, bool learn) {
    const auto* ifa = Payload<ifaddrmsg>(h);
    if (!ifa)
        return false;
    if (ifa->ifa_scope >= RT_SCOPE_LINK || Loopback(int(ifa->ifa_index)))
        return false;
    const auto attrs = Attributes<ifaddrmsg>(h);
    std::string address = Field(attrs, IFA_LOCAL);
    if (address.empty())
        address = Field(attrs, IFA_ADDRESS);
    const std::string key =
        Key({Num(ifa->ifa_index), Num(ifa->ifa_family), Num(ifa->ifa_prefixlen), address});
    if (h->nlmsg_type == RTM_DELADDR) {
        addresses.erase(key);
        return !learn;
    }
    // A known address again: its lifetimes or flags were renewed, nothing moved.
    const bool isNew = addresses.insert(key).second;
    return isNew && !learn;
}

// A default route (or one of the two halves 0/1 and 128/1 a VPN puts over it), in any
// table but the local one, through an interface other than loopback.
bool NetChangeFilter::Route(const nlmsghdr* h, bool learn) {
    const auto* rt = Payload<rtmsg>(h);
    if (!rt)
        return false;
    if (rt->rtm_dst_len > 1 || rt->rtm_type != RTN_UNICAST || (rt->rtm_flags & RTM_F_CLONED))
        return false;
    const auto attrs = Attributes<rtmsg>(h);
    long long table = rt->rtm_table;
    if (const std::string t = Field(attrs, RTA_TABLE); t.size() == sizeof(__u32)) {
        __u32 v;
        std::memcpy(&v, t.data(), sizeof v);
        table = v;
    }
    if (table == RT_TABLE_LOCAL)
        return false;
    int oif = 0;
    if (const std::string o = Field(attrs, RTA_OIF); o.size() == sizeof(int))
        std::memcpy(&oif, o.data(), sizeof oif);
    if (oif != 0 && Loopback(oif))
        return false;
    const std::string key =
        Key({Num(rt->rtm_family), Num(table), Num(rt->rtm_dst_len), Field(attrs, RTA_DST), Num(oif),
             Field(attrs, RTA_GATEWAY), Field(attrs, RTA_PRIORITY), Field(attrs, RTA_MULTIPATH)});
    if (h->nlmsg_type == RTM_DELROUTE) {
        routes.erase(key);
        gateways.erase(key);
        return !learn;
    }
    if (const std::string gw = Field(attrs, RTA_GATEWAY);
        rt->rtm_family == AF_INET && rt->rtm_dst_len == 0 && gw.size() == 4) {
        std::uint32_t address;
        std::memcpy(&address, gw.data(), sizeof address);
        gateways[key] = DefaultGateway{ntohl(address), oif};
    }
    const bool isNew = routes.insert(key).second;
    return isNew && !learn;
}

NetWatch::NetWatch(QObject* parent) : QObject(parent) {}

NetWatch::~NetWatch() {
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

bool NetWatch::Open(QString* error) {
    const auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        return false;
    };
    fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return fail("netlink socket");
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                     RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("netlink bind");
    socklen_t alen = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0)
        return fail("netlink address");
    port = addr.nl_pid;
    if (!RequestDump())
        return fail("netlink request");
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, [this] { Read(); });
    return true;
}

// The present links, then addresses, then routes, one dump at a time (the kernel answers
// one at a time on a socket).
bool NetWatch::RequestDump() {
    static constexpr int kTypes[] = {RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE};
    if (dumpsAsked >= 3)
        return true;
    struct {
        nlmsghdr h;
        rtgenmsg g;
    } req{};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    req.h.nlmsg_type = __u16(kTypes[dumpsAsked]);
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = ++sequence;
    req.g.rtgen_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t n;
    do
        n = ::sendto(fd, &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                     sizeof kernel);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    ++dumpsAsked;
    dumping = true;
    return true;
}

// Messages were lost (the socket's buffer ran over): what we know may be stale, so learn
// it all again once the dump under way, if any, has ended.
void NetWatch::Resync() {
    if (dumping) {
        resync = true;
        return;
    }
    resync = false;
    filter.Clear();
    dumpsAsked = 0;
    RequestDump();
}

void NetWatch::Read() {
    alignas(nlmsghdr) static char buf[65536];
    bool change = false;
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                change = true;
                Resync();
                continue;
            }
            break; // EAGAIN: all read
        }
        if (n == 0)
            break;
        bool done = false;
        change |= filter.Feed(buf, std::size_t(n), port, &done);
        if (done) {
            dumping = false;
            if (resync)
                Resync();
            else
                RequestDump();
        }
    }
    // The gateways once the present routes are known, then whenever they are others.
    if (dumpsAsked >= 3 && !dumping) {
        if (std::vector<DefaultGateway> now = filter.Gateways(); now != gatewaysTold) {
            gatewaysTold = std::move(now);
            if (OnGateways)
                OnGateways(gatewaysTold);
        }
    }
    if (change && OnChange)
        OnChange();
}

} // namespace wanolog
