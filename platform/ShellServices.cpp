#include "platform/ShellServices.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace wanolog {

ShellOpenResult ShellServices::ShellOpenP(const QString& target, ShowMode /*mode*/) {
    // A window manager decides how a window opens; the show mode has no meaning here.
    if (target.isEmpty())
        return ShellOpenResult::Nothing;
    const QFileInfo fi(target);
    if (fi.isAbsolute() && fi.exists()) {
        if (fi.isFile() && fi.isExecutable()) {
            // Started directly, without a shell, so the path is never split or expanded.
            return QProcess::startDetached(fi.absoluteFilePath(), {}, fi.absolutePath())
                       ? ShellOpenResult::Started
                       : ShellOpenResult::Nothing;
        }
        return QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absoluteFilePath()))
                   ? ShellOpenResult::Opened
                   : ShellOpenResult::Nothing;
    }
    // A URL with a real scheme goes to the desktop's handler; anything else names nothing.
    const QUrl url(target, QUrl::StrictMode);
    if (url.isValid() && url.scheme().size() > 1 && !url.isLocalFile())
        return QDesktopServices::openUrl(url) ? ShellOpenResult::Opened : ShellOpenResult::Nothing;
    return ShellOpenResult::Nothing;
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
