#include "platform/desktop/DesktopOpener.h"

#include "platform/core/DataFolder.h"
#include "platform/core/ProgramStarter.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

namespace wanolog {

namespace {

// Something that exists at an absolute path and is no program: the desktop's handler.
OpenResult OpenExisting(const QFileInfo& fi) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absoluteFilePath()))
               ? OpenResult::Opened
               : OpenResult::Nothing;
}

} // namespace

OpenResult SystemDesktopOpener::Open(const QString& target, ShowMode mode) {
    return OpenWithEnvironment(target, mode, QProcessEnvironment());
}

OpenResult SystemDesktopOpener::OpenWithEnvironment(const QString& target, ShowMode /*mode*/,
                                                    const QProcessEnvironment& extra) {
    // A window manager decides how a window opens; the show mode has no meaning here.
    if (target.isEmpty())
        return OpenResult::Nothing;
    if (const QString program = ProgramPath(target); !program.isEmpty())
        return StartProgram(program, extra) ? OpenResult::Started : OpenResult::Nothing;

    // Something that exists at an absolute path (a file URL on this host stands for its
    // path) and is no program.
    const bool fileUrl = target.startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
    const QFileInfo fi(LocalPath(target));
    if (fi.isAbsolute())
        return fi.exists() ? OpenExisting(fi) : OpenResult::Nothing;
    if (fileUrl)
        return OpenResult::Nothing;

    // A URL with a real scheme goes to the desktop's handler; anything else names nothing.
    const QUrl url(target, QUrl::StrictMode);
    if (url.isValid() && url.scheme().size() > 1)
        return QDesktopServices::openUrl(url) ? OpenResult::Opened : OpenResult::Nothing;
    return OpenResult::Nothing;
}

QString SystemDesktopOpener::UserDocumentsFolder() {
    return DocumentsFolder();
}

bool SystemDesktopOpener::ReadFileVersion(const QString& fileName, FileVersion& out) {
    return BuiltInFileVersion(fileName, out);
}

void SystemDesktopOpener::SetClipboardText(const QString& text) {
    if (QClipboard* cb = QGuiApplication::clipboard())
        cb->setText(text, QClipboard::Clipboard);
}

} // namespace wanolog
