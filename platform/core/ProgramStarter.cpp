#include "platform/core/ProgramStarter.h"

#include "util/Errors.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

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

namespace {

const char* const kNotFound = "not found";

// The reason of a path plus blanks and more: what comes before the first blank is a file.
QString ArgumentsReason(const QString& path) {
    const auto at = std::find_if(path.begin(), path.end(), [](QChar c) { return c.isSpace(); });
    const qsizetype blank = at == path.end() ? -1 : at - path.begin();
    if (blank <= 0)
        return {};
    const QString head = path.left(blank);
    const bool isFile = head.contains(QLatin1Char('/'))
                            ? QFileInfo(head).isFile()
                            : !QStandardPaths::findExecutable(head).isEmpty();
    return isFile ? QStringLiteral("no file has this name (a line names one program and takes "
                                   "no arguments)")
                  : QString();
}

// The interpreter a `#!` line names, and what is wrong with it; empty when nothing is.
QString InterpreterReason(QByteArray first) {
    first = first.mid(2);
    const qsizetype eol = first.indexOf('\n');
    if (eol >= 0)
        first.truncate(eol);
    const QList<QByteArray> words = first.simplified().split(' ');
    const QString interpreter = QFile::decodeName(words.value(0));
    if (interpreter.isEmpty())
        return QStringLiteral("its #! line names no interpreter");
    const QFileInfo fi(interpreter);
    if (!fi.exists())
        return QStringLiteral("interpreter ") + interpreter + QStringLiteral(" not found");
    if (!fi.isFile() || !fi.isExecutable())
        return QStringLiteral("interpreter ") + interpreter + QStringLiteral(": permission denied");
    // "#!/usr/bin/env name" looks the name up on PATH.
    if (fi.fileName() == QLatin1String("env") && words.size() > 1 && !words[1].startsWith('-')) {
        const QString name = QFile::decodeName(words[1]);
        if (QStandardPaths::findExecutable(name).isEmpty())
            return QStringLiteral("interpreter ") + name + QStringLiteral(" not found");
    }
    return {};
}

} // namespace

QString CannotRunReason(const QString& target) {
    QString path = LocalPath(target);
    if (path.isEmpty())
        return QStringLiteral("a file URL of another machine");
    if (path == target && !target.contains(QLatin1Char('/'))) {
        const QString found = QStandardPaths::findExecutable(target);
        if (found.isEmpty()) {
            const QString why = ArgumentsReason(target);
            return why.isEmpty() ? QString::fromLatin1(kNotFound) : why;
        }
        path = found;
    }
    const QFileInfo fi(path);
    if (!fi.isAbsolute()) {
        // A URL is no path at all: whoever opens URLs says what became of it.
        const QUrl url(target, QUrl::StrictMode);
        return url.isValid() && url.scheme().size() > 1 ? QString()
                                                        : QStringLiteral("not a full path");
    }
    if (!fi.exists()) {
        const QString why = ArgumentsReason(path);
        return why.isEmpty() ? QString::fromLatin1(kNotFound) : why;
    }
    if (fi.isDir())
        return QStringLiteral("a folder");
    if (!fi.isFile())
        return QStringLiteral("not a program");
    if (!fi.isExecutable())
        return QStringLiteral("permission denied");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return f.error() == QFileDevice::PermissionsError ? QStringLiteral("permission denied")
                                                          : f.errorString();
    const QByteArray head = f.read(256);
    if (head.startsWith("#!"))
        return InterpreterReason(head);
    if (!head.startsWith(QByteArray("\x7f"
                                    "ELF",
                                    4)))
        return QStringLiteral("not a program");
    return {};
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
    // Told before anything starts: a start that fails in the child says nothing.
    const QString why = CannotRunReason(program.isEmpty() ? line : program);
    if (program.isEmpty() || !why.isEmpty())
        throw ECannotRun(why.isEmpty() ? QStringLiteral("not a program") : why);
    if (!StartProgram(program, event))
        throw ECannotRun(QStringLiteral("the program could not be started"));
}

} // namespace wanolog
