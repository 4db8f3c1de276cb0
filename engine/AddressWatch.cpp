#include "engine/AddressWatch.h"

#include "engine/EchoServices.h"
#include "platform/core/FetchClient.h"

namespace wanolog {

IpProbe::Request AddressWatch::RequestFor(const WatchOptions& options, const QString& known,
                                          const std::shared_ptr<AddressSource>& router) const {
    IpProbe::Request request;
    request.family = family;
    request.sources = MakeSources(family == 6 ? EchoUrls(options.echoUrls6, kDefaultEchoUrls6)
                                              : EchoUrls(options.echoUrls),
                                  probe->Client(), router);
    request.prefixLength = family == 6 ? options.ipv6PrefixLength : 0;
    request.known = known;
    request.confirm = options.confirmChange;
    return request;
}

QString AddressWatch::AnsweredText(const QString& key, const QString& duration) const {
    return (family == 6 ? QStringLiteral("IPv6 prefix [") : QStringLiteral("WAN IP is [")) + key +
           QStringLiteral("] for ") + duration;
}

QString AddressWatch::FailingText(const QString& since, const QString& what) const {
    return (family == 6 ? QStringLiteral("no IPv6 prefix since ")
                        : QStringLiteral("No address since ")) +
           since + QStringLiteral(" from ") + what;
}

QString AddressWatch::UnconfirmedText(const WatchEvent& event) const {
    // The address's part is the list's line; the prefix's follows it in lower case.
    return family == 6 ? QStringLiteral("unconfirmed IPv6 change: ") + event.reason : event.Text();
}

QString AddressWatch::NoRouteText() const {
    return family == 6 ? QStringLiteral("no IPv6 route") : QStringLiteral("no IPv4 route");
}

} // namespace wanolog
