#pragma once
// An engine whose echo service never answers: a check started on it stays running, and the
// test hands in the service's reply itself.

#include "engine/CheckSchedule.h"
#include "platform/core/FetchClient.h"
#include "support/EngineFixture.h"
#include "support/LoopbackHttpServer.h"

#include <QtTest>

namespace wanolog::test {

class CheckingEngine : public EngineFixture {
public:
    using EngineFixture::EngineFixture;

    // A check of `cause` is running, started the way the engine starts that cause. The
    // options the test gave are back afterwards.
    bool StartCheck(const QString& cause) {
        // One request at a time: the hanging request of an earlier check ends first.
        FetchClient& client = engine->Probe().Client();
        if (client.Busy()) {
            client.Abort();
            if (!QTest::qWaitFor([&] { return !client.Busy(); }, 5000))
                return false;
        }
        server.hang(QStringLiteral("/ip"));
        const WatchOptions given = engine->Options();
        WatchOptions o = given;
        o.echoUrls = server.url(QStringLiteral("/ip"));
        if (cause == CheckCause::Startup) {
            o.checkStartup = true;
            engine->SetOptions(o);
            engine->BeginChecks();
        } else if (cause == CheckCause::Manual) {
            engine->SetOptions(o);
            engine->CheckNow();
        } else if (cause == CheckCause::Interval) {
            o.checkInterval = true;
            o.intervalHours = 0;
            o.intervalMinutes = 2;
            engine->SetOptions(o);
            engine->Tick();
        } else if (cause == CheckCause::Daily) {
            o.checkDaily = true;
            o.dailyHour = 0;
            o.dailyMinute = 0;
            engine->SetOptions(o);
            engine->Tick();
        } else if (cause == CheckCause::NetChange) {
            o.checkNetChange = true;
            engine->SetOptions(o);
            engine->NetworkChanged(cause);
            clock.Advance(CheckSchedule::kNetSettle);
            engine->Tick();
        } else {
            return false;
        }
        engine->SetOptions(given);
        return engine->CheckRunning() && engine->CheckCauseText() == cause;
    }
    // The running check's service replies.
    void Reply(const QByteArray& body) { engine->Probe().OnSourceReply(body); }

    LoopbackHttpServer server;
};

} // namespace wanolog::test
