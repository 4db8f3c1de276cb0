#include "engine/IpProbe.h"

#include "engine/EchoServices.h"
#include "platform/core/FetchClient.h"
#include "util/AppEvents.h"
#include "util/TextFormats.h"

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

bool IpProbe::Start(const QStringList& list) {
    if (running)
        return false;
    running = true;
    services = list;
    serviceIndex = 0;
    AskNextService();
    return true;
}

void IpProbe::AskNextService() {
    gotAddress = false;
    replyFailure.clear();
    echoClient->url = services.value(serviceIndex);
    try {
        echoClient->Get();
    } catch (...) {
        // Refused while the client still finishes its previous request: that request's
        // end clears the check.
        if (echoClient->Busy())
            throw;
        // A client that cannot start at all (no helper) sends no end event: the attempt
        // failed here, and is told and spaced out like any other.
        AttemptFailed(ErrorMessageF(std::current_exception()));
    }
}

void IpProbe::AttemptFailed(const QString& reason) {
    const QString service = EchoServiceName(services.value(serviceIndex));
    if (serviceIndex + 1 < services.size()) {
        ++serviceIndex;
        AskNextService();
        return;
    }
    running = false;
    if (OnFailed)
        OnFailed(service, reason);
}

void IpProbe::OnEchoReply(const QByteArray& body) {
    // Only an address counts: anything else is a failed attempt, which the end of the
    // request tells or follows with the next service.
    QString address;
    if (body.size() < kMaxReply) {
        QByteArray bytes = body;
        const qsizetype nul = bytes.indexOf('\0');
        if (nul >= 0)
            bytes.truncate(nul);
        if (!ParseAddress(Trim(QString::fromLocal8Bit(bytes)), address))
            address.clear();
    }
    if (address.isEmpty()) {
        replyFailure = QStringLiteral("the reply is not an address");
        return;
    }
    gotAddress = true;
    running = false;
    if (OnAddress)
        OnAddress(address);
}

void IpProbe::OnEchoFinished() {
    if (running && !gotAddress) {
        QString why = replyFailure.isEmpty() ? echoClient->error : replyFailure;
        if (why.isEmpty())
            why = QStringLiteral("no reply");
        AttemptFailed(why);
        return;
    }
    running = false;
}

} // namespace wanolog
