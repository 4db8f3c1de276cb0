#pragma once
// A main window in a temporary documents folder, with a fixed clock and a recording
// desktop. Its timers are stopped, so tests call the tick handlers themselves.

#include "gui/MainWindow.h"
#include "platform/core/FetchClient.h"
#include "support/DataFiles.h"
#include "support/RecordingDesktop.h"
#include "support/WindowControls.h"
#include "util/Moment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace wanolog::test {

class MainFixture : public DataFiles {
public:
    // iniText: the settings file's content before the window is created (empty: no file).
    // notifyBus: the bus of the desktop's notifications (nullptr: the session bus).
    explicit MainFixture(const QByteArray& iniText = QByteArray(),
                         Moment now = MomentOf(QDateTime(QDate(2026, 3, 1), QTime(8, 0))),
                         const QDBusConnection* bus = nullptr)
        : clock(now), notifyBus(bus) {
        desktop.documentsFolder = dir.path();
        QDir(dir.path()).mkpath(QStringLiteral("wanolog"));
        if (!iniText.isEmpty()) {
            QFile f(IniPath());
            if (f.open(QIODevice::WriteOnly))
                f.write(iniText);
        }
        Create();
    }

    void Create() {
        MainWindowEnv env;
        env.sDocumentsFolder = dir.path();
        env.sExeFileName = QStringLiteral("wanolog");
        env.xClock = &clock;
        env.xDesktop = &desktop;
        env.xNotifyBus = notifyBus;
        fm = std::make_unique<MainWindow>(env);
        fm->engine->TickTimer()->stop();
        // No unit test asks a router: "Ask the router first" ticked gets no answer here.
        fm->engine->Router().Client().helper = QStringLiteral("/bin/false");
        fm->tmInit->stop();
        // The tray icon and the pages of options, as once the window is on the screen.
        fm->AfterShownP();
        // A tray host is there, as on the desktops the program was made for; tests of a
        // desktop without one take it away.
        Find<TrayIcon>(fm, "xTray")->SetHostSource([] { return true; });
        // Tests drive the tick by hand, as the program does once its start-up work has run;
        // a test of what comes before sets it back.
        fm->engine->Schedule().begun = true;
        fm->SeedTestAddressP(1);
        // Tests never reach the internet: without an endpoint of the test's own, probes
        // go to a closed port on this machine.
        WatchOptions o = fm->engine->Options();
        if (o.echoUrls.isEmpty())
            o.echoUrls = QStringLiteral("http://127.0.0.1:1/");
        if (o.echoUrls6.isEmpty())
            o.echoUrls6 = QStringLiteral("http://[::1]:1/");
        if (o != fm->engine->Options())
            fm->engine->SetOptions(o);
    }

    // Ends the window as the program does (destruction writes the settings).
    void Destroy() { fm.reset(); }

    QString DataFolder() const { return dir.path() + QStringLiteral("/wanolog/"); }
    QString IniPath() const { return DataFolder() + QStringLiteral("wanolog.ini"); }
    QString HistoryPath() const { return DataFolder() + QStringLiteral("history.log"); }
    FixedClock clock;
    const QDBusConnection* notifyBus = nullptr;
    RecordingDesktop desktop;
    std::unique_ptr<MainWindow> fm;
};

} // namespace wanolog::test
