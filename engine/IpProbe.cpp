#include "engine/IpProbe.h"

#include "engine/EchoServices.h"
#include "platform/core/FetchClient.h"
#include "util/AppEvents.h"

namespace wanolog {

IpProbe::IpProbe(QObject* parent) : QObject(parent), echoClient(new FetchClient(this)) {
    echoClient->maxBody = kMaxReply;
    echoClient->OnBody = [this](const QByteArray& body) { OnEchoReply(body); };
    echoClient->OnFinished = [this] { OnEchoFinished(); };
    // An error in the evaluation is not swallowed: the user learns a record was not saved.
    echoClient->OnHandlerError = [this](std::exception_ptr e) {
        if (OnError)
            OnError(e);
        else
            HandleAppExceptionP(e);
    };
}

bool IpProbe::Start(const Request& r) {
    if (running || r.sources.empty())
        return false;
    running = true;
    request = r;
    serviceIndex = 0;
    confirming = confirmPending = false;
    firstAddress.clear();
    firstIndex = -1;
    AskNextService();
    return true;
}

QString IpProbe::KeyOf(const QString& address) const {
    return request.family == 6 ? Ipv6Prefix(address, request.prefixLength) : address;
}

bool IpProbe::IsKnown(const QString& address) const {
    // A prefix known at another length is the same network when it agrees at the shorter.
    return request.family == 6 ? SamePrefix(KeyOf(address), request.known)
                               : SameAddress(address, request.known);
}

void IpProbe::AskNextService() {
    gotAddress = false;
    replyFailure.clear();
    AddressSource& source = *request.sources[serviceIndex];
    try {
        source.Ask(request.family, MaxReply());
    } catch (...) {
        // Refused while the source still finishes its previous request: that request's
        // end clears the check.
        if (source.Busy())
            throw;
        // A client that cannot start at all (no helper) sends no end event: the attempt
        // failed here, and is told and spaced out like any other.
        AttemptFailed(ErrorMessageF(std::current_exception()));
    }
}

int IpProbe::NextConfirmingService(int from) const {
    const QString firstOrigin = request.sources[firstIndex]->Origin();
    for (int i = from; i < int(request.sources.size()); ++i) {
        if (request.sources[i]->Origin() != firstOrigin)
            return i;
    }
    return -1;
}

void IpProbe::AttemptFailed(const QString& reason) {
    if (confirming) {
        // No other service answers: the single answer stands.
        const int next = NextConfirmingService(serviceIndex + 1);
        if (next < 0) {
            Finish(firstAddress);
            return;
        }
        serviceIndex = next;
        AskNextService();
        return;
    }
    const QString service = request.sources[serviceIndex]->Name();
    if (serviceIndex + 1 < int(request.sources.size())) {
        ++serviceIndex;
        AskNextService();
        return;
    }
    running = false;
    if (OnFailed)
        OnFailed(service, reason);
}

QString IpProbe::Refusal(const QString& address) const {
    if (request.family == 6 && !IsIpv6(address))
        return QStringLiteral("not an IPv6 address: ") + address;
    if (const QString range = NonPublicRange(address); !range.isEmpty())
        return QStringLiteral("not a public address: ") + address + QStringLiteral(" (") + range +
               QLatin1Char(')');
    return QString();
}

void IpProbe::OnEchoReply(const QByteArray& body) {
    // Only a public address counts: anything else is a failed attempt, which the end of the
    // request tells or follows with the next service.
    QString address;
    if (body.size() >= MaxReply() || !ParseReply(body, address))
        address.clear();
    // The IPv4 watch takes the IPv4-mapped spelling as the IPv4 address itself: a service
    // that answers in either spelling makes no new address.
    if (request.family != 6) {
        if (const QString v4 = MappedIpv4(address); !v4.isEmpty())
            address = v4;
    }
    if (address.isEmpty()) {
        replyFailure = QStringLiteral("the reply is not an address");
        return;
    }
    if (const QString refusal = Refusal(address); !refusal.isEmpty()) {
        replyFailure = refusal;
        return;
    }
    gotAddress = true;
    if (confirming) {
        const QString second = address;
        if (KeyOf(second) == KeyOf(firstAddress)) {
            Finish(firstAddress);
            return;
        }
        running = false;
        const QString text = request.sources[firstIndex]->Name() + QStringLiteral(" says ") +
                             firstAddress + QStringLiteral(", ") +
                             request.sources[serviceIndex]->Name() + QStringLiteral(" says ") +
                             second;
        if (OnUnconfirmed)
            OnUnconfirmed(text);
        return;
    }
    if (request.confirm && !IsKnown(address)) {
        firstAddress = address;
        firstIndex = serviceIndex;
        if (NextConfirmingService(serviceIndex + 1) >= 0) {
            // Asked once the client has ended this request.
            confirming = confirmPending = true;
            return;
        }
    }
    Finish(address);
}

void IpProbe::Finish(const QString& address) {
    running = false;
    if (OnAddress)
        OnAddress(address);
}

void IpProbe::OnEchoFinished() {
    if (confirmPending) {
        confirmPending = false;
        serviceIndex = NextConfirmingService(serviceIndex + 1);
        AskNextService();
        return;
    }
    if (running && !gotAddress) {
        QString why =
            replyFailure.isEmpty() ? request.sources[serviceIndex]->Error() : replyFailure;
        if (why.isEmpty())
            why = QStringLiteral("no reply");
        AttemptFailed(why);
        return;
    }
    running = false;
}

} // namespace wanolog
