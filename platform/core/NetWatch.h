#pragma once
// Watches the kernel's routing messages (a NETLINK_ROUTE socket read from the event loop)
// for changes that can move the public address: a default route, an address, or a link
// that goes up or down, on any interface but loopback. No polling, no thread.

#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>

class QSocketNotifier;
struct nlmsghdr;

namespace wanolog {

// Tells which routing messages are a change of the way out. It keeps the links, addresses
// and default routes it has seen, so the messages that only repeat them (lifetimes renewed
// by every router advertisement, a wireless scan, an address turning from tentative to
// valid) are no change. Its memory is bounded by what the machine has configured.
class TNetChangeFilter {
public:
    // One datagram: a batch of messages. Messages addressed to uOwnPort (not 0) answer our
    // own dumps of the present state: they teach it and are no change. fDumpDone is set when
    // the datagram ends such a dump. True when any message is a change.
    bool FeedF(const void* data, std::size_t size, unsigned uOwnPort = 0,
               bool* fDumpDone = nullptr);
    // Forgets everything (before the dumps are asked for again).
    void ClearP();

private:
    bool MessageF(const ::nlmsghdr* h, bool fLearn);
    bool LinkF(const ::nlmsghdr* h, bool fLearn);
    bool AddressF(const ::nlmsghdr* h, bool fLearn);
    bool RouteF(const ::nlmsghdr* h, bool fLearn);
    bool LoopbackF(int index) const;

    std::map<int, unsigned> xLinks;     // interface index -> its flags
    std::set<std::string> xAddresses;   // index, family, prefix length, address
    std::set<std::string> xRoutes;      // family, table, interface, gateway, metric, length
};

class TNetWatch : public QObject {
    Q_OBJECT
public:
    explicit TNetWatch(QObject* parent = nullptr);
    ~TNetWatch() override;

    // Opens the socket and asks for the present state. False (with the reason) when the
    // kernel's routing messages cannot be had here.
    bool OpenF(QString* error);
    // Called from the event loop after a change (each burst may call it several times).
    std::function<void()> OnChange;

private:
    void ReadP();
    bool RequestDumpP();
    void ResyncP();

    int iFd = -1;
    unsigned uPort = 0;            // our socket's port id: replies to our dumps carry it
    unsigned uSeq = 0;
    int iDump = 0;                 // dumps asked for so far (link, address, route)
    bool fDumping = false;         // one of them is being answered
    bool fResync = false;          // messages were lost: learn everything again
    QSocketNotifier* xNotifier = nullptr;
    TNetChangeFilter xFilter;
};

} // namespace wanolog
