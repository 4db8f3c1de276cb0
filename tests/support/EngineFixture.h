#pragma once
// A watch engine in a temporary data folder, with a fixed clock and a recording command
// runner, and no window. Its tick timer is stopped, so tests call Tick() themselves; it
// needs no QApplication, only an event loop for the echo client.

#include "engine/WatchEngine.h"
#include "platform/core/FetchClient.h"
#include "support/DataFiles.h"
#include "support/RecordingRunner.h"
#include "util/Moment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace wanolog::test {

class EngineFixture : public DataFiles {
public:
    // iniText: the settings file's content before the engine starts (empty: no file).
    explicit EngineFixture(const QByteArray& iniText = QByteArray(),
                           Moment now = MomentOf(QDateTime(QDate(2026, 3, 1), QTime(8, 0))))
        : clock(now) {
        if (!iniText.isEmpty())
            WriteFile(IniPath(), iniText);
        Create();
    }
    ~EngineFixture() { engine.reset(); }

    // The engine started as the program starts it, its checks begun without the start-up
    // check: tests call Tick() and BeginChecks() as they need.
    // Without the 1 s tick (the service's engine), the timer of the next due check is left
    // to the engine, and the checks begin when the test calls BeginChecks().
    void Create() {
        WatchEngine::Env env;
        env.dataFolder = DataFolder();
        env.runner = &runner;
        env.tickEverySecond = tickEverySecond;
        env.clock = &clock;
        engine = std::make_unique<WatchEngine>(env);
        engine->Start();
        // No unit test asks a router: "Ask the router first" ticked gets no answer here.
        engine->Router().Client().helper = QStringLiteral("/bin/false");
        if (tickEverySecond) {
            engine->TickTimer()->stop();
            engine->Schedule().begun = true;
        }
        // Tests never reach the internet: without an endpoint of the test's own, checks go
        // to a closed port on this machine.
        if (engine->Options().echoUrls.isEmpty() || engine->Options().echoUrls6.isEmpty()) {
            WatchOptions o = engine->Options();
            if (o.echoUrls.isEmpty())
                o.echoUrls = QStringLiteral("http://127.0.0.1:1/");
            if (o.echoUrls6.isEmpty())
                o.echoUrls6 = QStringLiteral("http://[::1]:1/");
            engine->SetOptions(o);
        }
    }
    void Destroy() { engine.reset(); }

    // Changes the options as the window or a reload does.
    template <class F> void Options(F change) {
        WatchOptions o = engine->Options();
        change(o);
        engine->SetOptions(o);
    }

    QString DataFolder() const { return dir.path() + QLatin1Char('/'); }
    QString IniPath() const { return DataFolder() + QStringLiteral("wanolog.ini"); }
    QString HistoryPath() const { return DataFolder() + QStringLiteral("history.log"); }
    FixedClock clock;
    RecordingRunner runner;
    bool tickEverySecond = true; // for the next Create()
    std::unique_ptr<WatchEngine> engine;
};

} // namespace wanolog::test
