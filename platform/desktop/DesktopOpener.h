#pragma once
// The desktop services the program asks for: open a file, program or URL, the
// documents folder, the program's version numbers and the clipboard.

#include "util/TextFormats.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace wanolog {

enum class ShowMode { Normal, Maximized };

// What an opening did; callers never look at it, tests do.
enum class OpenResult { Nothing, Started, Opened };

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // The whole target is one name: never split into a program and arguments,
    // never waited for; a failure is silent.
    virtual OpenResult Open(const QString& target, ShowMode mode) = 0;
    // The same, and a program it starts finds `extra` in its environment on top of the
    // program's own; documents and URLs opened by the desktop ignore it. An opener that
    // has no use for the variables just opens the target.
    virtual OpenResult OpenWithEnvironment(const QString& target, ShowMode mode,
                                           const QProcessEnvironment& extra) {
        (void)extra;
        return Open(target, mode);
    }
    // The user's documents folder without a trailing separator; empty when unknown.
    virtual QString UserDocumentsFolder() = 0;
    virtual bool ReadFileVersion(const QString& fileName, FileVersion& out) = 0;
    virtual void SetClipboardText(const QString& text) = 0;
};

// A program (see ProgramStarter) is started directly with no arguments, in this program's
// own current folder. Any other existing file or folder, or a URL, goes to the desktop's
// handler; a target naming nothing starts nothing.
class SystemDesktopOpener final : public DesktopOpener {
public:
    OpenResult Open(const QString& target, ShowMode mode) override;
    OpenResult OpenWithEnvironment(const QString& target, ShowMode mode,
                                   const QProcessEnvironment& extra) override;
    QString UserDocumentsFolder() override;
    bool ReadFileVersion(const QString& fileName, FileVersion& out) override;
    void SetClipboardText(const QString& text) override;
};

} // namespace wanolog
