#pragma once
// A shell that records what it was asked to open instead of opening it.

#include "platform/desktop/DesktopOpener.h"

#include <QList>
#include <QPair>

namespace wanolog::test {

class RecordingShell final : public IShellServices {
public:
    QList<QPair<QString, ShowMode>> opened;
    QList<QProcessEnvironment> openedExtra; // the extra variables of each open, in step
    QString documentsFolder;
    QString clipboard;
    bool versionAvailable = true;
    FileVersion version{1, 0, 0, 1};

    ShellOpenResult ShellOpenP(const QString& target, ShowMode mode) override {
        return ShellOpenEnvP(target, mode, QProcessEnvironment());
    }
    ShellOpenResult ShellOpenEnvP(const QString& target, ShowMode mode,
                                  const QProcessEnvironment& extra) override {
        opened.append({target, mode});
        openedExtra.append(extra);
        return ShellOpenResult::Started;
    }
    QString DocumentsFolderF() override { return documentsFolder; }
    bool ReadFileVersion(const QString&, FileVersion& out) override {
        if (versionAvailable)
            out = version;
        return versionAvailable;
    }
    void ClipboardTextP(const QString& text) override { clipboard = text; }
    QStringList Targets() const {
        QStringList r;
        for (const auto& p : opened)
            r << p.first;
        return r;
    }
};

} // namespace wanolog::test
