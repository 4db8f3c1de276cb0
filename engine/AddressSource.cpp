/*
 * Builds the ordered list of sources for a check, the router first if there is one, then the echo
 * services. The echo sources hold only their URL and share one fetch client, whose settings Ask
 * overwrites before starting the request. Busy and Error therefore speak of that client, whichever
 * source asked last.
 */
#include "engine/AddressSource.h"

#include "engine/EchoServices.h"
#include "platform/core/FetchClient.h"

#include <QUrl>

namespace wanolog {

EchoSource::EchoSource(QString u, FetchClient& c) : url(std::move(u)), client(c) {}

QString EchoSource::Name() const {
    return EchoServiceName(url);
}

QString EchoSource::Origin() const {
    return QStringLiteral("echo ") + QUrl(url).host().toLower();
}

QString EchoSource::Label() const {
    const QString host = QUrl(url).host().toLower();
    // An empty URL, or one without a host, falls back to Name().
    return host.isEmpty() ? Name() : host;
}

void EchoSource::Ask(int family, qsizetype maxReply) {
    client.family = family;
    client.maxBody = maxReply;
    client.url = url;
    client.Get();
}

bool EchoSource::Busy() const {
    return client.Busy();
}

QString EchoSource::Error() const {
    return client.error;
}

AddressSources MakeSources(const QStringList& echoUrls, FetchClient& echoClient,
                           const std::shared_ptr<AddressSource>& router) {
    AddressSources sources;
    if (router)
        sources.push_back(router);
    for (const QString& url : echoUrls.isEmpty() ? QStringList{QString()} : echoUrls)
        sources.push_back(std::make_shared<EchoSource>(url, echoClient));
    return sources;
}

} // namespace wanolog
