#include "engine/Heartbeat.h"

#include "engine/EchoServices.h"
#include "engine/WatchOptions.h"
#include "platform/core/FetchClient.h"
#include "util/AppEvents.h"

#include <utility>

namespace wanolog {

namespace {

// The answer is not read; a body this long is enough to know the reply came.
constexpr qsizetype kMaxAnswer = 256;

} // namespace

Heartbeat::Heartbeat(const WatchOptions& o, QObject* parent)
    : QObject(parent), options(o), client(new FetchClient(this)) {
    client->maxBody = kMaxAnswer;
    client->OnFinished = [this] { Finished(); };
    client->OnHandlerError = [this](std::exception_ptr e) {
        if (OnError)
            OnError(e);
        else
            HandleAppException(e);
    };
}

void Heartbeat::Take(const WatchEvent& event) {
    // The address's checks: one heartbeat per check, whatever the prefix does.
    if (event.kind != WatchEvent::Kind::Checked || event.family != 4)
        return;
    Send(event.outcome == WatchEvent::Outcome::Address ? options.heartbeatUrl
                                                       : options.heartbeatFailUrl);
}

bool Heartbeat::Busy() const {
    return client->Busy() || !next.isEmpty();
}

void Heartbeat::Send(const QString& url) {
    if (url.isEmpty())
        return;
    if (client->Busy()) {
        next = url; // the newest word counts
        return;
    }
    client->url = url;
    try {
        client->Get();
    } catch (...) {
        // No helper: nothing follows, so it is told here.
        Failed(ErrorMessage(std::current_exception()));
        emit Idle();
    }
}

void Heartbeat::Finished() {
    if (client->error.isEmpty())
        failing = false;
    else
        Failed(EchoServiceName(client->url) + QStringLiteral(": ") + client->error);
    if (!next.isEmpty()) {
        Send(std::exchange(next, QString()));
        return;
    }
    emit Idle();
}

void Heartbeat::Failed(const QString& reason) {
    if (!std::exchange(failing, true) && OnProblem)
        OnProblem(QStringLiteral("Heartbeat not delivered: ") + reason);
}

} // namespace wanolog
