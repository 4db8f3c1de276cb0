#include "platform/core/RouterAnnouncement.h"

#include <algorithm>

namespace wanolog {

namespace {
// NAT-PMP: version 0, opcode 128 (the answer to "public address"), result code, seconds
// since the router's start, the address: 12 bytes.
constexpr std::size_t kNatPmpSize = 12;
// PCP: version 2, the response bit with opcode 0 (ANNOUNCE); the common header is 24 bytes,
// and a PCP message is a whole number of 32-bit words, 1100 bytes at most.
constexpr std::size_t kPcpHeaderSize = 24;
constexpr std::size_t kPcpMaxSize = 1100;
constexpr std::uint8_t kPcpResponseAnnounce = 0x80;
} // namespace

RouterAnnouncement ParseRouterAnnouncement(const std::uint8_t* data, std::size_t size,
                                           std::uint32_t sender,
                                           const std::vector<std::uint32_t>& gateways) {
    if (!data || size < 2 || sender == 0 ||
        std::find(gateways.begin(), gateways.end(), sender) == gateways.end())
        return RouterAnnouncement::None;
    if (data[0] == 0 && data[1] == 128 && size == kNatPmpSize)
        return RouterAnnouncement::NatPmp;
    if (data[0] == 2 && data[1] == kPcpResponseAnnounce && size >= kPcpHeaderSize &&
        size <= kPcpMaxSize && size % 4 == 0)
        return RouterAnnouncement::Pcp;
    return RouterAnnouncement::None;
}

} // namespace wanolog
