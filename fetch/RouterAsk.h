#pragma once
// The helper's second request: the router's public IPv4 address, asked of the gateway of
// the default route with the field's libraries (libnatpmp, libminiupnpc), so that they are
// mapped only for the second or two the question takes.
//
//   standard input   "router"                                NAT-PMP, then UPnP discovery
//                    "router upnp <control-url> <service>"   that UPnP service first
//   standard output  "natpmp <address>" or "upnp <address> <control-url> <service>"
//
// NAT-PMP gets at most 2 s of its retries, UPnP's discovery at most 3 s. A router that
// answers but has no public address to give (NAT-PMP's "network failure", an empty UPnP
// answer) is told apart from no router at all by its reason.

#include <string>

namespace wanolog_fetch {

// Whether the text on standard input asks the router rather than a URL.
bool IsRouterRequest(const std::string& request);
// Asks; the exit status and the output as the helper's own (see fetch/main.cpp).
int AskRouter(const std::string& request);

} // namespace wanolog_fetch
