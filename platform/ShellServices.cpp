#include "platform/ShellServices.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace wanolog {

namespace {

// Started directly, without a shell, so the path is never split or expanded. No working
// folder is given: the program starts in ours, as a line started from a terminal would.
ShellOpenResult StartP(const QString& program, const QProcessEnvironment& extra) {
    QProcess p;
    p.setProgram(program);
    if (!extra.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(extra);
        p.setProcessEnvironment(env);
    }
    return p.startDetached() ? ShellOpenResult::Started : ShellOpenResult::Nothing;
}

// Something that exists at an absolute path: a program runs, anything else goes to
// the desktop's handler for it.
ShellOpenResult OpenExistingP(const QFileInfo& fi, const QProcessEnvironment& extra) {
    if (IsProgramF(fi.absoluteFilePath()))
        return StartP(fi.absoluteFilePath(), extra);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absoluteFilePath()))
               ? ShellOpenResult::Opened
               : ShellOpenResult::Nothing;
}

} // namespace

bool IsProgramF(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.isFile() || !fi.isExecutable())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return true;
    const QByteArray head = f.read(4);
    return head == QByteArray("\x7f" "ELF", 4) || head.startsWith("#!");
}

ShellOpenResult ShellServices::ShellOpenP(const QString& target, ShowMode mode) {
    return ShellOpenEnvP(target, mode, QProcessEnvironment());
}

ShellOpenResult ShellServices::ShellOpenEnvP(const QString& target, ShowMode /*mode*/,
                                             const QProcessEnvironment& extra) {
    // A window manager decides how a window opens; the show mode has no meaning here.
    if (target.isEmpty())
        return ShellOpenResult::Nothing;

    // A file URL stands for its local path; one on another host names nothing here.
    if (target.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(target, QUrl::TolerantMode);
        const QString host = url.host();
        if (!url.isValid() || !url.isLocalFile() ||
            !(host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0))
            return ShellOpenResult::Nothing;
        const QFileInfo fi(url.toLocalFile());
        return fi.isAbsolute() && fi.exists() ? OpenExistingP(fi, extra) : ShellOpenResult::Nothing;
    }

    const QFileInfo fi(target);
    if (fi.isAbsolute())
        return fi.exists() ? OpenExistingP(fi, extra) : ShellOpenResult::Nothing;

    // A bare program name ("gnome-calculator") is looked up on PATH, as the shell would.
    if (!target.contains(QLatin1Char('/'))) {
        const QString program = QStandardPaths::findExecutable(target);
        if (!program.isEmpty() && IsProgramF(program))
            return StartP(program, extra);
    }

    // A URL with a real scheme goes to the desktop's handler; anything else names nothing.
    const QUrl url(target, QUrl::StrictMode);
    if (url.isValid() && url.scheme().size() > 1)
        return QDesktopServices::openUrl(url) ? ShellOpenResult::Opened : ShellOpenResult::Nothing;
    return ShellOpenResult::Nothing;
}

QString DataFolderF(const QString& documentsFolder, const QString& exeFileName) {
    QString exeBase = QFileInfo(exeFileName).completeBaseName();
    if (exeBase.isEmpty())
        exeBase = QStringLiteral("wanolog");
    return documentsFolder + QLatin1Char('/') + exeBase + QLatin1Char('/');
}

QString ExeFileNameF() {
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).fileName();
}

QString ShellServices::DocumentsFolderF() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

bool ShellServices::FileVersionF(const QString& fileName, FileVersion& out) {
    return BuiltInFileVersionF(fileName, out);
}

void ShellServices::ClipboardTextP(const QString& text) {
    if (QClipboard* cb = QGuiApplication::clipboard())
        cb->setText(text, QClipboard::Clipboard);
}

} // namespace wanolog
