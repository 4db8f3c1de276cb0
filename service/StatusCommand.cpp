#include "service/StatusCommand.h"

#include "engine/SettingsFile.h"
#include "engine/StatusReport.h"
#include "platform/core/SingleInstance.h"

#include <QDir>
#include <QJsonDocument>

#include <cstdio>

namespace wanolog {

int StatusCommand(const QString& folder, bool json) {
    const QString name = QDir::cleanPath(folder);
    StatusReport report;
    {
        SingleInstance instance(folder);
        if (instance.Role() == SingleInstance::InstanceRole::Second) {
            const QJsonDocument answer = QJsonDocument::fromJson(instance.AskStatus(3000));
            if (answer.isObject())
                report = StatusReport::FromJson(answer.object());
            report.watcherRuns = true;
            if (report.watcherPid <= 0)
                report.watcherPid = instance.HolderPid();
        }
    }
    if (!report.live) {
        // No live answer (no watcher, or a tray program that does not answer): the files.
        WatchOptions options;
        SettingsFile(folder + QStringLiteral("wanolog.ini")).Load(options, report.state);
    }
    report.folder = name;
    const QByteArray out =
        json ? QJsonDocument(report.ToJson()).toJson(QJsonDocument::Compact) + '\n'
             : report.ToText().toUtf8();
    std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
    return report.state.AddressKnown() ? 0 : 3;
}

} // namespace wanolog
