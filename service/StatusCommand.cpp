#include "service/StatusCommand.h"

#include "engine/SettingsFile.h"
#include "engine/StatusReport.h"
#include "platform/core/IniFile.h"
#include "platform/core/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace wanolog {

namespace {

// How long a watcher may take to answer; a live one answers at once.
constexpr int kAnswerMs = 3000;

// The watcher's user, named only when it is not us.
QString OtherUser(unsigned uid) {
    return uid == unsigned(::geteuid()) ? QString() : SingleInstance::UserName(uid);
}

// The live report of the watcher listening at socketPath; false when none answered.
bool AskLive(const QString& socketPath, bool waitForListen, StatusReport& report,
             bool* connected = nullptr) {
    const QJsonDocument answer = QJsonDocument::fromJson(
        SingleInstance::AskStatusAt(socketPath, kAnswerMs, waitForListen, connected));
    if (!answer.isObject())
        return false;
    report = StatusReport::FromJson(answer.object());
    report.watcherRuns = true;
    struct stat st {};
    if (::stat(QFile::encodeName(socketPath).constData(), &st) == 0)
        report.watcherUser = OtherUser(st.st_uid);
    return true;
}

} // namespace

int StatusCommand(const QString& folder, bool json) {
    const QString name = QDir::cleanPath(folder);
    // A status only looks: a folder that is not there is not made.
    struct stat folderStat {};
    const bool there = ::stat(QFile::encodeName(name).constData(), &folderStat) == 0;
    const int err = there ? ENOTDIR : errno;
    if (!there || !S_ISDIR(folderStat.st_mode)) {
        std::fprintf(stderr, "wanologd: %s %s: %s\n",
                     err == ENOENT || err == ENOTDIR ? "no data folder" : "cannot look into",
                     qPrintable(name), std::strerror(err));
        return 1;
    }
    StatusReport report;
    const std::vector<SingleInstance::Place> places = SingleInstance::Places(folder);
    // A running watcher is asked first: it answers at once, and no lock is touched.
    std::vector<bool> reached(places.size(), false);
    for (std::size_t i = 0; i < places.size() && !report.live; ++i) {
        bool connected = false;
        AskLive(places[i].socketPath, false, report, &connected);
        reached[i] = connected;
    }
    if (!report.live) {
        // Nobody answered: the locks tell whether a watcher runs (one starting up is given a
        // moment to listen), and whose it is.
        for (std::size_t i = 0; i < places.size(); ++i) {
            const SingleInstance::Holder holder = SingleInstance::FindHolder(places[i]);
            if (holder.kind == SingleInstance::Holder::Kind::None)
                continue;
            if (holder.kind == SingleInstance::Holder::Kind::Held) {
                StatusReport live;
                if (!reached[i] && AskLive(places[i].socketPath, true, live)) {
                    report = live;
                    break;
                }
                report.watcherRuns = true;
                report.watcherUnknown = false;
                report.watcherPid = holder.pid;
            } else if (!report.watcherRuns) {
                report.watcherUnknown = true;
            }
            report.watcherUser = OtherUser(holder.owner);
            if (report.watcherRuns)
                break;
        }
    }
    if (!report.live) {
        // No live answer: the files.
        const QString settings = folder + QStringLiteral("wanolog.ini");
        if (const QString why = IniFile(settings).ReadProblem(); !why.isEmpty())
            std::fprintf(stderr, "wanologd: cannot read %s: %s\n", qPrintable(settings),
                         qPrintable(why));
        WatchOptions options;
        SettingsFile(settings).Load(options, report.state);
    }
    report.folder = name;
    const QByteArray out =
        json ? QJsonDocument(report.ToJson()).toJson(QJsonDocument::Compact) + '\n'
             : report.ToText(SystemClock::Instance().Now()).toUtf8();
    std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
    return report.state.AddressKnown() ? 0 : 3;
}

} // namespace wanolog
