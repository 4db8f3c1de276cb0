#include "fetch/RouterAsk.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/select.h>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>

namespace wanolog_fetch {

namespace {

using Clock = std::chrono::steady_clock;

// NAT-PMP retries at 250 ms, doubling: 2 s allow four requests.
constexpr auto kNatPmpBudget = std::chrono::milliseconds(2000);
// SSDP's discovery asks for these in turn, each waiting up to kSearchMs for answers (and,
// once one came, for a quiet spell that long): at most 3 s in all.
const char* const kSearchTypes[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                    "urn:schemas-upnp-org:service:WANIPConnection:1",
                                    "upnp:rootdevice", nullptr};
constexpr int kSearchMs = 1000;
// FetchClient.h's kRouterNetworkFailure and kNoRouter: the engine compares the texts.
const char* const csNetworkFailure = "network failure";
const char* const csNoRouter = "no router answers";

int Fail(const char* why) {
    std::fprintf(stderr, "wanolog-fetch: %s\n", why);
    return 1;
}

int Answer(const std::string& line) {
    if (std::fputs((line + "\n").c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return Fail("the reply could not be passed on");
    return 0;
}

enum class NatPmp { Address, NetworkFailure, Nothing };

// NAT-PMP's public-address request to the default route's gateway.
NatPmp AskNatPmp(std::string& address) {
    natpmp_t n;
    if (initnatpmp(&n, 0, 0) < 0)
        return NatPmp::Nothing; // no gateway, no socket
    NatPmp outcome = NatPmp::Nothing;
    const auto deadline = Clock::now() + kNatPmpBudget;
    if (sendpublicaddressrequest(&n) >= 0) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            timeval wait{};
            if (getnatpmprequesttimeout(&n, &wait) < 0)
                break;
            const long long waitUs = wait.tv_sec * 1000000LL + wait.tv_usec;
            const long long us = waitUs < left.count() ? waitUs : left.count();
            wait.tv_sec = time_t(us / 1000000);
            wait.tv_usec = suseconds_t(us % 1000000);
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(n.s, &fds);
            if (select(n.s + 1, &fds, nullptr, nullptr, &wait) < 0 && errno != EINTR)
                break;
            natpmpresp_t response{};
            const int r = readnatpmpresponseorretry(&n, &response);
            if (r == NATPMP_TRYAGAIN)
                continue;
            if (r == 0 && response.type == NATPMP_RESPTYPE_PUBLICADDRESS) {
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &response.pnu.publicaddress.addr, text, sizeof text);
                address = text;
                outcome = NatPmp::Address;
            } else if (r == NATPMP_ERR_NETWORKFAILURE) {
                outcome = NatPmp::NetworkFailure;
            }
            break; // anything else: no NAT-PMP here (a refused port, another reply)
        }
    }
    closenatpmp(&n);
    return outcome;
}

enum class Upnp { Address, NoAddress, Nothing };

Upnp AskControlUrl(const std::string& control, const std::string& service, std::string& address) {
    char text[64] = {};
    if (UPNP_GetExternalIPAddress(control.c_str(), service.c_str(), text) != UPNPCOMMAND_SUCCESS)
        return Upnp::Nothing;
    address = text;
    // An IGD without a public address says nothing, or the unspecified address.
    if (address.empty() || address == "0.0.0.0")
        return Upnp::NoAddress;
    return Upnp::Address;
}

// SSDP's discovery of an Internet gateway device, then its GetExternalIPAddress.
Upnp DiscoverUpnp(std::string& address, std::string& control, std::string& service) {
    int error = 0;
    UPNPDev* devices = upnpDiscoverDevices(kSearchTypes, kSearchMs, nullptr, nullptr,
                                           UPNP_LOCAL_PORT_ANY, 0, 2, &error, 0);
    if (!devices)
        return Upnp::Nothing;
    UPNPUrls urls{};
    IGDdatas data{};
    char lan[64] = {};
    const int found = UPNP_GetValidIGD(devices, &urls, &data, lan, sizeof lan);
    freeUPNPDevlist(devices);
    Upnp outcome = Upnp::Nothing;
    // 1: connected; 2: an IGD that says it is not connected, whose answer tells no more.
    if ((found == 1 || found == 2) && urls.controlURL && data.first.servicetype[0]) {
        control = urls.controlURL;
        service = data.first.servicetype;
        outcome = AskControlUrl(control, service, address);
    }
    if (found != 0)
        FreeUPNPUrls(&urls);
    return outcome;
}

} // namespace

bool IsRouterRequest(const std::string& request) {
    return request == "router" || request.rfind("router ", 0) == 0;
}

int AskRouter(const std::string& request) {
    std::string address, control, service;
    // A control URL that answered before is asked first: its router speaks no NAT-PMP.
    char keptControl[1024] = {}, keptService[256] = {};
    if (std::sscanf(request.c_str(), "router upnp %1023s %255s", keptControl, keptService) == 2) {
        control = keptControl;
        service = keptService;
        switch (AskControlUrl(control, service, address)) {
        case Upnp::Address:
            return Answer("upnp " + address + " " + control + " " + service);
        case Upnp::NoAddress:
            return Fail(csNetworkFailure);
        case Upnp::Nothing:
            break; // gone: asked afresh
        }
    }
    switch (AskNatPmp(address)) {
    case NatPmp::Address:
        return Answer("natpmp " + address);
    case NatPmp::NetworkFailure:
        return Fail(csNetworkFailure);
    case NatPmp::Nothing:
        break;
    }
    switch (DiscoverUpnp(address, control, service)) {
    case Upnp::Address:
        return Answer("upnp " + address + " " + control + " " + service);
    case Upnp::NoAddress:
        return Fail(csNetworkFailure);
    case Upnp::Nothing:
        break;
    }
    return Fail(csNoRouter);
}

} // namespace wanolog_fetch
