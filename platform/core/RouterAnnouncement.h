#pragma once
// What the router tells the whole LAN when its public address changes: NAT-PMP's public
// address announcement and PCP's ANNOUNCE, multicast to port 5350. Only the datagram's
// form and its sender are judged here; the address inside is never used (a check asks the
// echo services).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wanolog {

enum class RouterAnnouncement { None, NatPmp, Pcp };

// A datagram of `size` bytes from `sender` (an IPv4 address in host byte order). An
// announcement only when its form is one of the two and the sender is the gateway of a
// default route; anything else is None.
RouterAnnouncement ParseRouterAnnouncement(const std::uint8_t* data, std::size_t size,
                                           std::uint32_t sender,
                                           const std::vector<std::uint32_t>& gateways);

} // namespace wanolog
