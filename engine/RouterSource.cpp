#include "engine/RouterSource.h"

#include "engine/EchoServices.h"
#include "engine/IpProbe.h"
#include "platform/core/FetchClient.h"
#include "util/AppEvents.h"

#include <QStringList>

namespace wanolog {

namespace {
// NAT-PMP's 2 s, UPnP's discovery 3 s, a kept control URL that no longer answers and the
// helper's start: the helper ends itself by then.
constexpr int kRouterTimeoutMs = 7000;
// The helper's answer is one short line.
constexpr qsizetype kMaxAnswer = 2048;
} // namespace

RouterSource::RouterSource() : client(std::make_unique<FetchClient>()) {
    client->timeoutMs = kRouterTimeoutMs;
    client->maxBody = kMaxAnswer;
    client->family = 4;
    client->OnBody = [this](const QByteArray& body) { OnReply(body); };
    client->OnFinished = [this] { OnFinished(); };
    client->OnHandlerError = [this](std::exception_ptr e) {
        if (OnError)
            OnError(e);
        else
            HandleAppException(e);
    };
}

RouterSource::~RouterSource() = default;

QString RouterSource::Name() const {
    return QStringLiteral("the router");
}

QString RouterSource::Origin() const {
    return QStringLiteral("router");
}

bool RouterSource::Busy() const {
    return client->Busy();
}

QString RouterSource::Error() const {
    return failure;
}

void RouterSource::NetworkChanged() {
    // Another network may have another router, or the same one behind a VPN now: asked
    // again, and it must agree again. A control URL stays until it fails.
    word = Word::Untried;
    why.clear();
}

void RouterSource::Ask(int, qsizetype) {
    // A poll still running becomes the check's request: its answer is as fresh.
    inCheck = true;
    if (polling) {
        polling = false;
        return;
    }
    replied.clear();
    failure.clear();
    client->url = HelperRequest();
    try {
        client->Get();
    } catch (...) {
        inCheck = false;
        throw;
    }
}

QString RouterSource::HelperRequest() const {
    // A kept control URL is asked at once; without one the helper looks for the router.
    return controlUrl.isEmpty()
               ? QStringLiteral("router")
               : QStringLiteral("router upnp %1 %2").arg(controlUrl, serviceType);
}

void RouterSource::Poll() {
    if (client->Busy())
        return;
    polling = true;
    inCheck = false;
    replied.clear();
    failure.clear();
    client->url = HelperRequest();
    try {
        client->Get();
    } catch (...) {
        polling = false;
        throw;
    }
}

void RouterSource::OnReply(const QByteArray& body) {
    // "natpmp <address>" or "upnp <address> <control URL> <service type>".
    const QStringList parts = QString::fromUtf8(body).trimmed().split(QLatin1Char(' '));
    const bool upnp = parts.size() == 4 && parts[0] == QLatin1String("upnp");
    if (!upnp && !(parts.size() == 2 && parts[0] == QLatin1String("natpmp"))) {
        failure = QStringLiteral("the router's answer is not an address");
        return;
    }
    QString answer;
    if (!ParseReply(parts[1].toLatin1(), answer) || IsIpv6(answer)) {
        failure = QStringLiteral("the router's answer is not an address");
        return;
    }
    protocol = upnp ? QStringLiteral("UPnP") : QStringLiteral("NAT-PMP");
    controlUrl = upnp ? parts[2] : QString();
    serviceType = upnp ? parts[3] : QString();
    address = answer;
    if (const QString range = NonPublicRange(answer); !range.isEmpty()) {
        failure = QStringLiteral("not a public address: %1 (%2)").arg(answer, range);
        NotUsed(Word::NoPublic,
                QStringLiteral("The router has no public address (%1: %2): the echo services "
                               "decide")
                    .arg(answer, range));
        return;
    }
    replied = answer;
}

void RouterSource::OnFinished() {
    const bool check = std::exchange(inCheck, false);
    const bool poll = std::exchange(polling, false);
    if (replied.isEmpty() && failure.isEmpty()) {
        failure = client->error.isEmpty() ? QStringLiteral("no reply") : client->error;
        // A control URL that failed is found again; the helper tried that already.
        controlUrl.clear();
        serviceType.clear();
        if (failure == QLatin1String(kRouterNetworkFailure)) {
            address.clear();
            NotUsed(Word::NoPublic, QStringLiteral("The router has no public address (network "
                                                   "failure): the echo services decide"));
        } else {
            NotUsed(Word::NoRouter, QString());
        }
    }
    if (check && probe) {
        if (!replied.isEmpty())
            probe->OnSourceReply(replied.toLatin1());
        probe->OnSourceFinished();
    } else if (poll && OnPolled) {
        // Without a public address any more it answered too: that is a change.
        const bool answered = word != Word::NoRouter;
        OnPolled(answered ? (replied.isEmpty() ? address : replied) : QString(), answered);
    }
}

void RouterSource::Judged(const QString& answer) {
    if (SameAddress(answer, address)) {
        // Used again: a reason not to use it is news again.
        word = Word::Used;
        why.clear();
        told.clear();
        return;
    }
    NotUsed(Word::Contradicted,
            QStringLiteral("The router's address %1 is not the one the internet sees (%2): the "
                           "echo services decide")
                .arg(address, answer));
}

void RouterSource::NotUsed(Word reason, const QString& text) {
    word = reason;
    why = reason == Word::NoRouter ? QStringLiteral("no router answers")
                                   : text.section(QStringLiteral(": the echo"), 0, 0);
    if (text.isEmpty() || text == told)
        return;
    told = text;
    if (OnNotice)
        OnNotice(text);
}

QString RouterSource::WhyNot() const {
    switch (word) {
    case Word::Untried:
        return QStringLiteral("not asked yet");
    case Word::Used:
        return QString();
    default:
        return why;
    }
}

} // namespace wanolog
