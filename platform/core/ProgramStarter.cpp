#include "platform/core/ProgramStarter.h"

#include "util/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace wanolog {

bool IsProgram(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.isFile() || !fi.isExecutable())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray head = f.read(4);
    return head == QByteArray("\x7f"
                              "ELF",
                              4) ||
           head.startsWith("#!");
}

QString LocalPath(const QString& target) {
    if (!target.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return target;
    // One on another host names nothing here.
    const QUrl url(target, QUrl::TolerantMode);
    const QString host = url.host();
    if (!url.isValid() || !url.isLocalFile() ||
        !(host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0))
        return {};
    return url.toLocalFile();
}

QString ProgramPath(const QString& target) {
    QString path = LocalPath(target);
    // A bare name ("gnome-calculator") is looked up on PATH, as the shell would.
    if (path == target && !target.contains(QLatin1Char('/')))
        path = QStandardPaths::findExecutable(target);
    const QFileInfo fi(path);
    if (path.isEmpty() || !fi.isAbsolute() || !IsProgram(fi.absoluteFilePath()))
        return {};
    return fi.absoluteFilePath();
}

bool StartProgram(const QString& program, const QProcessEnvironment& extra) {
    // Started directly, without a shell, so the path is never split or expanded. No working
    // folder is given: the program starts in ours, as a line started from a terminal would.
    QProcess p;
    p.setProgram(program);
    if (!extra.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        p.setProcessEnvironment(env);
    }
    return p.startDetached();
}

void ProgramStarter::Run(const QString& line, const QProcessEnvironment& event) {
    const QString program = ProgramPath(line);
    if (program.isEmpty())
        throw EError(QStringLiteral("Not a program: ") + line);
    if (!StartProgram(program, event))
        throw EError(QStringLiteral("Cannot start ") + program);
}

} // namespace wanolog
