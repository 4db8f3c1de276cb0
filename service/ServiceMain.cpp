// wanologd: the watch without a window, for servers, routers and headless machines. The
// same engine, data folder, settings and history as the tray program; events go to the
// journal, readiness and status to systemd, signals save, reload and check.
#include "Version.h"
#include "engine/StatusReport.h"
#include "engine/WatchEngine.h"
#include "history/HistoryLog.h"
#include "platform/core/DataFolder.h"
#include "platform/core/IniFile.h"
#include "platform/core/ProgramStarter.h"
#include "platform/core/SignalWatch.h"
#include "platform/core/SingleInstance.h"
#include "service/Journal.h"
#include "service/StatusCommand.h"
#include "service/Systemd.h"
#include "util/AppEvents.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <malloc.h>

using namespace wanolog;

namespace {

constexpr char kUsage[] =
    "Usage: wanologd [--data DIR] [--status [--json] | --once]\n"
    "Watches the public IP address without a window and keeps its history.\n"
    "\n"
    "  --data DIR   the data folder (wanolog.ini, history.log); by default the tray\n"
    "               program's: wanolog in the documents folder\n"
    "  --status     print the address, since when, the last check and whether a watcher\n"
    "               runs; exit status 0 with an address, 3 without, 1 without the folder\n"
    "  --json       with --status: the same as one JSON object\n"
    "  --once       check once as a start-up check does, print the address and exit 0,\n"
    "               or print why not and exit 1\n"
    "  --help       print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Signals: TERM and INT save and exit, HUP reads wanolog.ini again, USR1 checks now.\n";

struct CommandLine {
    QString dataFolder;
    bool status = false;
    bool json = false;
    bool once = false;
    int exitStatus = -1; // >= 0: end at once with it
};

CommandLine ParseCommandLine(int argc, char* argv[]) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            line.exitStatus = 0;
            return line;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("wanologd %s\n", WANOLOG_VERSION_TEXT);
            line.exitStatus = 0;
            return line;
        }
        if (std::strcmp(arg, "--status") == 0) {
            line.status = true;
        } else if (std::strcmp(arg, "--json") == 0) {
            line.json = true;
        } else if (std::strcmp(arg, "--once") == 0) {
            line.once = true;
        } else if (std::strcmp(arg, "--data") == 0 && i + 1 < argc) {
            line.dataFolder = QFile::decodeName(argv[++i]);
        } else if (std::strncmp(arg, "--data=", 7) == 0) {
            line.dataFolder = QFile::decodeName(arg + 7);
        } else {
            std::fprintf(stderr, "wanologd: unknown option %s\n%s", arg, kUsage);
            line.exitStatus = 2;
            return line;
        }
    }
    if ((line.json && !line.status) || (line.status && line.once)) {
        std::fprintf(stderr,
                     "wanologd: --json goes with --status, and --status not with --once\n%s",
                     kUsage);
        line.exitStatus = 2;
    }
    return line;
}

// How the service names the data folder in its messages: absolute, no closing separator.
QString FolderName(const QString& folder) {
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// " (pid N, user U)" for a watcher's holder; the user only when it is another one.
QString HolderText(qint64 pid, unsigned uid) {
    QStringList who;
    if (pid > 0)
        who << QStringLiteral("pid %1").arg(pid);
    if (uid != unsigned(::geteuid()))
        who << QStringLiteral("user ") + SingleInstance::UserName(uid);
    return who.isEmpty() ? QString() : QStringLiteral(" (") + who.join(QStringLiteral(", ")) + ')';
}

// A start turned away by the folder's watcher: status 1.
int Watched(const QString& folder, bool once, qint64 pid, unsigned uid) {
    const QString by = HolderText(pid, uid);
    if (once)
        std::fprintf(stderr, "wanologd: %s is watched%s: ask it with wanologd --status\n",
                     qPrintable(FolderName(folder)), qPrintable(by));
    else
        std::fprintf(stderr, "wanologd: %s is already watched%s\n", qPrintable(FolderName(folder)),
                     qPrintable(by));
    return 1;
}

// Why this start must not watch the folder (and a message said so), or -1. Another
// user's watcher is the folder's watcher, as our own is; and a folder of another user is
// that user's to watch: what we wrote there would be ours (the settings are replaced
// whole), so its own watcher could no longer save, and its line would run as us.
int RefusedStart(const QString& folder, bool once) {
    const QString name = FolderName(folder);
    struct stat st {};
    if (::stat(QFile::encodeName(name).constData(), &st) == 0 && st.st_uid != ::geteuid()) {
        for (const SingleInstance::Place& place : SingleInstance::Places(folder)) {
            const SingleInstance::Holder holder = SingleInstance::FindHolder(place);
            if (holder.kind == SingleInstance::Holder::Kind::Held)
                return Watched(folder, once, holder.pid, holder.owner);
        }
        std::fprintf(stderr,
                     "wanologd: %s belongs to user %s: only that user watches it, so that its "
                     "files stay that user's\n",
                     qPrintable(name), qPrintable(SingleInstance::UserName(st.st_uid)));
        return 1;
    }
    return -1;
}

// An error, as the journal's "error" event.
void TellError(Journal& journal, std::exception_ptr error) {
    journal.Write(Journal::Error, QStringLiteral("Error: ") + ErrorMessage(error),
                  {{"WANOLOG_EVENT", QStringLiteral("error")}});
}

// An event of the engine as its journal entry. A failed IPv4 check is told with the
// status line when the address turns unknown (every attempt), not here.
void JournalEvent(Journal& journal, const WatchEvent& event, const HistoryKindNames& names) {
    using Kind = WatchEvent::Kind;
    const QString family = QString::number(event.family);
    switch (event.kind) {
    case Kind::NewAddress:
    case Kind::NewPrefix: {
        if (!event.reacted)
            return;
        const QString previous =
            event.previous == WatchState::kNoAddress ? QString() : event.previous;
        const QString was = previous.isEmpty() ? QString() : QStringLiteral(", was ") + previous;
        journal.Write(Journal::Notice,
                      event.record.DisplayText(names) + was + QStringLiteral(" (") + event.cause +
                          QLatin1Char(')'),
                      {{"WANOLOG_EVENT", event.Name()},
                       {"WANOLOG_ADDRESS", event.address},
                       {"WANOLOG_PREVIOUS_ADDRESS", previous},
                       {"WANOLOG_FAMILY", family},
                       {"WANOLOG_CHECK", event.cause}});
        return;
    }
    case Kind::ConstantAddress:
        if (!event.reacted)
            return;
        journal.Write(Journal::Warning,
                      event.record.DisplayText(names) + QStringLiteral(" at ") + event.address +
                          QStringLiteral(" (") + event.cause + QLatin1Char(')'),
                      {{"WANOLOG_EVENT", event.Name()},
                       {"WANOLOG_ADDRESS", event.address},
                       {"WANOLOG_FAMILY", family},
                       {"WANOLOG_CHECK", event.cause}});
        return;
    case Kind::LineFailed:
        journal.Write(Journal::Warning, event.Text(), {{"WANOLOG_EVENT", QStringLiteral("line")}});
        return;
    case Kind::Unconfirmed:
        journal.Write(
            Journal::Warning, event.Text(),
            {{"WANOLOG_EVENT", QStringLiteral("unconfirmed")}, {"WANOLOG_CHECK", event.cause}});
        return;
    case Kind::CheckFailed:
        if (event.family == 6)
            journal.Write(Journal::Warning, event.Text(),
                          {{"WANOLOG_EVENT", QStringLiteral("failure")},
                           {"WANOLOG_FAMILY", family},
                           {"WANOLOG_CHECK", event.cause}});
        return;
    case Kind::RecordFailed:
        // The event's entry is out already; the record's failure follows it.
        TellError(journal, event.error);
        return;
    case Kind::Notice:
        journal.Write(Journal::Warning, event.Text(),
                      {{"WANOLOG_EVENT", QStringLiteral("notice")}});
        return;
    case Kind::Checked:
    case Kind::SourceFailed:
        return; // counted by the metrics file, not told
    }
}

// One check as a start-up check makes it, its record and reactions included: the address
// on standard output and status 0, or the reason on standard error and status 1.
int RunOnce(WatchEngine& engine, Journal& journal) {
    int status = 1;
    bool answered = false;
    bool over = false; // the check is over and told
    QObject::connect(&engine, &WatchEngine::ReplyEvaluated, [&](bool, bool) { answered = true; });
    // Told once both watches are over, after the last one's own handlers.
    QObject::connect(
        &engine, &WatchEngine::CheckEnded, QCoreApplication::instance(),
        [&] {
            if (answered) {
                std::printf("%s\n", qPrintable(engine.State().address));
                if (engine.Options().watchIpv6 && !engine.State().prefix6.isEmpty() &&
                    !engine.State().session6.failing && !engine.State().session6.noRoute)
                    std::printf("%s\n", qPrintable(engine.State().prefix6));
                status = 0;
            } else {
                std::fprintf(stderr, "wanologd: %s\n", qPrintable(engine.StatusText()));
            }
            over = true;
            // The check's heartbeat is delivered (or told) before the run ends.
            if (!engine.Heartbeats().Busy())
                QCoreApplication::exit(status);
        },
        Qt::QueuedConnection);
    QObject::connect(&engine.Heartbeats(), &Heartbeat::Idle, QCoreApplication::instance(), [&] {
        if (over)
            QCoreApplication::exit(status);
    });
    // An error that ends the check (the settings could not be saved) ends the run too; a
    // record that could not be written is told and the run goes on.
    QObject::connect(&engine, &WatchEngine::Failed, [&](std::exception_ptr) {
        if (!engine.CheckRunning() && status != 0)
            QCoreApplication::exit(1);
    });
    try {
        engine.Start();
        WatchOptions options = engine.Options();
        options.checkStartup = true;
        engine.SetOptions(options);
        engine.BeginChecks();
        if (engine.CheckRunning())
            QCoreApplication::exec();
        engine.Save();
    } catch (...) {
        TellError(journal, std::current_exception());
        return 1;
    }
    return status;
}

// Settings that are there but cannot be read are no first run: on the built-in defaults
// the service would ask other services than the configured ones.
bool SettingsReadable(Journal& journal, const QString& folder) {
    const QString settings = folder + QStringLiteral("wanolog.ini");
    const QString why = IniFile(settings).ReadProblem();
    if (why.isEmpty())
        return true;
    journal.Write(Journal::Error,
                  QStringLiteral("Error: Cannot read ") + settings + QStringLiteral(": ") + why +
                      QStringLiteral("; not started"),
                  {{"WANOLOG_EVENT", QStringLiteral("error")}});
    return false;
}

// What the engine tells goes to the journal and to systemd; status keeps the latest status
// line and must outlive the engine's signals.
void ConnectJournal(WatchEngine& engine, Journal& journal, bool once, QString& status) {
    // What a check allocated in passing (the reply, the helper's pipes) goes back to the
    // kernel: idle, the service keeps only what it holds.
    QObject::connect(&engine, &WatchEngine::CheckEnded, [] { ::malloc_trim(0); });
    QObject::connect(&engine, &WatchEngine::StatusChanged, [&status](const QString& text) {
        status = text;
        systemd::Notify("STATUS=" + text.toUtf8());
    });
    QObject::connect(&engine, &WatchEngine::AddressKnownChanged,
                     [&engine, &journal, &status, once](bool isKnown) {
                         // A single run (--once) says why on its own.
                         if (!isKnown && !once)
                             journal.Write(Journal::Warning, status,
                                           {{"WANOLOG_EVENT", QStringLiteral("failure")},
                                            {"WANOLOG_CHECK", engine.CheckCauseText()}});
                     });
    QObject::connect(&engine, &WatchEngine::Failed,
                     [&journal](std::exception_ptr error) { TellError(journal, error); });
    QObject::connect(&engine, &WatchEngine::Event, [&engine, &journal](const WatchEvent& event) {
        JournalEvent(journal, event, engine.Options().KindNames());
    });
}

// SIGHUP reads the settings again, SIGUSR1 checks now, the others end the service.
void OnSignal(WatchEngine& engine, Journal& journal, int sig) {
    try {
        switch (sig) {
        case SIGHUP:
            engine.ReloadOptions();
            journal.Write(Journal::Info, QStringLiteral("Settings read again"));
            break;
        case SIGUSR1:
            engine.CheckNow();
            break;
        default:
            systemd::Notify("STOPPING=1");
            engine.Save();
            QCoreApplication::exit(0);
            break;
        }
    } catch (...) {
        TellError(journal, std::current_exception());
        // A termination is never refused.
        if (sig == SIGTERM || sig == SIGINT)
            QCoreApplication::exit(0);
    }
}

// The service's life: the status requests answered, the watch started and told, the
// watchdog fed, the checks begun, the event loop run.
int Watch(WatchEngine& engine, Journal& journal, SingleInstance& instance, const QString& folder) {
    // A status request is answered with the live state.
    instance.StatusLine = [&engine, &folder] {
        return QJsonDocument(LiveStatus(engine, FolderName(folder)).ToJson())
            .toJson(QJsonDocument::Compact);
    };
    instance.Listen();

    try {
        engine.Start();
    } catch (...) {
        TellError(journal, std::current_exception());
        return 1;
    }
    journal.Write(Journal::Info, QStringLiteral("Watching %1 (known address %2)")
                                     .arg(FolderName(folder), engine.State().address));
    // Told now rather than at the first new address.
    const QString history = folder + QStringLiteral("history.log");
    if (const QString why = HistoryWriteProblem(history); !why.isEmpty())
        journal.Write(Journal::Error,
                      QStringLiteral("Error: Cannot write history file ") + history +
                          QStringLiteral(": ") + why,
                      {{"WANOLOG_EVENT", QStringLiteral("error")}});
    systemd::Notify("READY=1\nSTATUS=Watching " + FolderName(folder).toUtf8());

    // While the event loop lives, systemd hears so at half its watchdog time.
    QTimer watchdog;
    uint64_t watchdogUsec = 0;
    if (systemd::WatchdogUsec(watchdogUsec)) {
        QObject::connect(&watchdog, &QTimer::timeout, [] { systemd::Notify("WATCHDOG=1"); });
        watchdog.start(int(std::max<uint64_t>(watchdogUsec / 2000, 100)));
    }
    try {
        engine.BeginChecks();
    } catch (...) {
        TellError(journal, std::current_exception());
    }
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char* argv[]) {
    const CommandLine line = ParseCommandLine(argc, argv);
    if (line.exitStatus >= 0)
        return line.exitStatus;

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wanologd"));
    Journal journal;

    const QString folder = line.dataFolder.isEmpty()
                               ? DataFolder(DocumentsFolder(), QStringLiteral("wanolog"))
                               : FolderName(line.dataFolder) + QLatin1Char('/');
    // A status only looks: it makes no folder and takes no lock.
    if (line.status)
        return StatusCommand(folder, line.json);
    if (!QDir().mkpath(folder)) {
        journal.Write(Journal::Error,
                      QStringLiteral("Cannot create the data folder ") + FolderName(folder));
        return 1;
    }
    if (const int refused = RefusedStart(folder, line.once); refused >= 0)
        return refused;
    // One watcher per data folder, the tray program included.
    SingleInstance instance(folder);
    if (instance.Role() == SingleInstance::InstanceRole::Second)
        return Watched(folder, line.once, instance.HolderPid(), instance.HolderUid());
    if (instance.Role() == SingleInstance::InstanceRole::Alone)
        journal.Write(Journal::Warning,
                      QStringLiteral("Running without a guard against a second watcher: ") +
                          instance.Error());
    if (!SettingsReadable(journal, folder))
        return 1;

    ProgramStarter runner;
    WatchEngine::Env env;
    env.dataFolder = folder;
    env.runner = &runner;
    env.programName = QStringLiteral("wanologd");
    env.windowKeys = false;
    env.saveOptions = false;
    env.tickEverySecond = false; // asleep until the next check is due
    WatchEngine engine(env);
    QString status;
    ConnectJournal(engine, journal, line.once, status);

    SignalWatch signalWatch({SIGTERM, SIGINT, SIGHUP, SIGUSR1});
    QObject::connect(&signalWatch, &SignalWatch::Received,
                     [&](int sig) { OnSignal(engine, journal, sig); });

    if (line.once)
        return RunOnce(engine, journal);
    return Watch(engine, journal, instance, folder);
}
