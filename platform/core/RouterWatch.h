#pragma once
// Listens for the router's word that its public address changed: NAT-PMP's and PCP's
// announcements, multicast to all hosts (224.0.0.1) on port 5350, read from the event loop.
// It sends nothing. Other listeners on the machine share the port.

#include "platform/core/NetWatch.h"
#include "platform/core/RouterAnnouncement.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

class QSocketNotifier;

namespace wanolog {

class RouterWatch : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint16_t kAnnouncePort = 5350;

    explicit RouterWatch(QObject* parent = nullptr);
    ~RouterWatch() override;

    // Binds the socket. False (with the reason) when the port cannot be had here.
    bool Open(QString* error, std::uint16_t port = kAnnouncePort);
    // The gateways of the default routes: only their announcements count. The socket joins
    // the all-hosts group on their interfaces.
    void SetGateways(const std::vector<DefaultGateway>& gateways);
    // Called from the event loop for each announcement of a gateway.
    std::function<void(RouterAnnouncement)> OnAnnouncement;

private:
    void Read();

    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    std::vector<std::uint32_t> addresses; // the gateways, host byte order
    std::set<int> joined;                 // interfaces the group is joined on
};

} // namespace wanolog
