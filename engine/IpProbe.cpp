#include "engine/IpProbe.h"

#include "engine/EchoServices.h"
#include "platform/core/FetchClient.h"
#include "util/AppEvents.h"

namespace wanolog {

IpProbe::IpProbe(QObject* parent) : QObject(parent), echoClient(new FetchClient(this)) {
    echoClient->maxBody = kMaxReply;
    echoClient->OnBody = [this](const QByteArray& body) { OnSourceReply(body); };
    echoClient->OnFinished = [this] { OnSourceFinished(); };
    // An error in the evaluation is not swallowed: the user learns a record was not saved.
    echoClient->OnHandlerError = [this](std::exception_ptr e) {
        if (OnError)
            OnError(e);
        else
            HandleAppException(e);
    };
}

bool IpProbe::Start(const Request& r) {
    if (running || r.sources.empty())
        return false;
    running = true;
    request = r;
    sourceIndex = 0;
    confirming = confirmPending = false;
    firstAddress.clear();
    firstIndex = -1;
    hintIndex = -1;
    hintPending = false;
    AskNextSource();
    return true;
}

QString IpProbe::KeyOf(const QString& address) const {
    return AddressKey(request.family, address, request.prefixLength);
}

void IpProbe::AskNextSource() {
    gotAddress = false;
    replyFailure.clear();
    AddressSource& source = *request.sources[sourceIndex];
    try {
        source.Ask(request.family, MaxReply());
    } catch (...) {
        // Refused while the source still finishes its previous request: that request's
        // end clears the check.
        if (source.Busy())
            throw;
        // A client that cannot start at all (no helper) sends no end event: the attempt
        // failed here, and is told and spaced out like any other.
        AttemptFailed(ErrorMessage(std::current_exception()));
    }
}

int IpProbe::NextConfirmingSource(int from) const {
    const QString firstOrigin = request.sources[firstIndex]->Origin();
    for (int i = from; i < int(request.sources.size()); ++i) {
        if (request.sources[i]->Origin() != firstOrigin)
            return i;
    }
    return -1;
}

void IpProbe::AttemptFailed(const QString& reason) {
    if (OnSourceFailed)
        OnSourceFailed(*request.sources[sourceIndex], reason);
    if (confirming) {
        // No other source answers: the single answer stands.
        const int next = NextConfirmingSource(sourceIndex + 1);
        if (next < 0) {
            Finish(firstAddress);
            return;
        }
        sourceIndex = next;
        AskNextSource();
        return;
    }
    const QString source = request.sources[sourceIndex]->Name();
    if (sourceIndex + 1 < int(request.sources.size())) {
        ++sourceIndex;
        AskNextSource();
        return;
    }
    running = false;
    if (OnFailed)
        OnFailed(source, reason);
}

QString IpProbe::Refusal(const QString& address) const {
    if (request.family == 6 && !IsIpv6(address))
        return QStringLiteral("not an IPv6 address: ") + address;
    if (const QString range = NonPublicRange(address); !range.isEmpty())
        return QStringLiteral("not a public address: ") + address + QStringLiteral(" (") + range +
               QLatin1Char(')');
    return QString();
}

void IpProbe::OnSourceReply(const QByteArray& body) {
    // Only a public address counts: anything else is a failed attempt, which the end of the
    // request tells or follows with the next source.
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
                             request.sources[sourceIndex]->Name() + QStringLiteral(" says ") +
                             second;
        if (OnUnconfirmed)
            OnUnconfirmed(text);
        return;
    }
    // (Tests hand in replies with no source asked.)
    if (sourceIndex < int(request.sources.size()) && !request.sources[sourceIndex]->Decides()) {
        // A hint: the known address ends the check here; another one is asked of the
        // sources after it, once the client has ended this request, and they decide.
        hintIndex = sourceIndex;
        if (!SameKey(request.family, KeyOf(address), request.known)) {
            hintPending = true;
            return;
        }
        Finish(address);
        return;
    }
    if (request.confirm && !SameKey(request.family, KeyOf(address), request.known)) {
        firstAddress = address;
        firstIndex = sourceIndex;
        if (NextConfirmingSource(sourceIndex + 1) >= 0) {
            // Asked once the client has ended this request.
            confirming = confirmPending = true;
            return;
        }
    }
    Finish(address);
}

void IpProbe::Finish(const QString& address) {
    running = false;
    if (hintIndex >= 0)
        request.sources[hintIndex]->Judged(address);
    if (OnAddress)
        OnAddress(KeyOf(address));
}

void IpProbe::OnSourceFinished() {
    if (hintPending) {
        hintPending = false;
        AttemptFailed(QStringLiteral("no echo service to judge the router's address"));
        return;
    }
    if (confirmPending) {
        confirmPending = false;
        sourceIndex = NextConfirmingSource(sourceIndex + 1);
        AskNextSource();
        return;
    }
    if (running && !gotAddress) {
        QString why =
            replyFailure.isEmpty() ? request.sources[sourceIndex]->Error() : replyFailure;
        if (why.isEmpty())
            why = QStringLiteral("no reply");
        AttemptFailed(why);
        return;
    }
    running = false;
}

} // namespace wanolog
