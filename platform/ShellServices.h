#pragma once
// The desktop services the program asks for: open a file, program or URL, the
// documents folder, the program's version numbers and the clipboard.

#include "util/VelMain.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace wanolog {

enum class ShowMode { Normal, Maximized };

// What a shell-open did; callers never look at it, tests do.
enum class ShellOpenResult { Nothing, Started, Opened };

class IShellServices {
public:
    virtual ~IShellServices() = default;
    // The whole target is one name: never split into a program and arguments,
    // never waited for; a failure is silent.
    virtual ShellOpenResult ShellOpenP(const QString& target, ShowMode mode) = 0;
    // The same, and a program it starts finds `extra` in its environment on top of the
    // program's own; documents and URLs opened by the desktop ignore it. A shell that
    // has no use for the variables just opens the target.
    virtual ShellOpenResult ShellOpenEnvP(const QString& target, ShowMode mode,
                                          const QProcessEnvironment& extra) {
        (void)extra;
        return ShellOpenP(target, mode);
    }
    // The user's documents folder without a trailing separator; empty when unknown.
    virtual QString DocumentsFolderF() = 0;
    virtual bool FileVersionF(const QString& fileName, FileVersion& out) = 0;
    virtual void ClipboardTextP(const QString& text) = 0;
};

// A program (an executable file that is an ELF binary or starts with "#!"), named by an
// absolute path, a file URL or a bare name found on PATH, is started directly with no
// arguments, in this program's own current folder. Any other existing file or folder,
// or a URL, goes to the desktop's handler; a target naming nothing starts nothing.
// The executable bit alone makes no program: on FAT and NTFS mounts every file has it.
class ShellServices final : public IShellServices {
public:
    ShellOpenResult ShellOpenP(const QString& target, ShowMode mode) override;
    ShellOpenResult ShellOpenEnvP(const QString& target, ShowMode mode,
                                  const QProcessEnvironment& extra) override;
    QString DocumentsFolderF() override;
    bool FileVersionF(const QString& fileName, FileVersion& out) override;
    void ClipboardTextP(const QString& text) override;
};

// The data folder: the documents folder, the executable's file name without its extension
// ("wanolog" when it has none), and a closing separator.
QString DataFolderF(const QString& documentsFolder, const QString& exeFileName);

// The running executable's file name, links resolved as Qt resolves them; needs no
// application object.
QString ExeFileNameF();

// An executable file that the kernel can run as a program: an ELF binary or a script
// that starts with "#!". A file that cannot be read is left to the kernel's judgement.
bool IsProgramF(const QString& path);

} // namespace wanolog
