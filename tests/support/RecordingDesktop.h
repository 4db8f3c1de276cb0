#pragma once
// An opener that records what it was asked to open instead of opening it.

#include "platform/desktop/DesktopOpener.h"

#include <QList>
#include <QPair>

namespace wanolog::test {

class RecordingDesktop final : public DesktopOpener {
public:
    QList<QPair<QString, ShowMode>> opened;
    QList<QProcessEnvironment> openedExtra; // the extra variables of each open, in step
    QString documentsFolder;
    QString clipboard;
    bool versionAvailable = true;
    FileVersion version{1, 0, 0, 1};

    OpenResult Open(const QString& target, ShowMode mode) override {
        return OpenWithEnvironment(target, mode, QProcessEnvironment());
    }
    OpenResult OpenWithEnvironment(const QString& target, ShowMode mode,
                                   const QProcessEnvironment& extra) override {
        opened.append({target, mode});
        openedExtra.append(extra);
        return OpenResult::Started;
    }
    QString UserDocumentsFolder() override { return documentsFolder; }
    bool ReadFileVersion(const QString&, FileVersion& out) override {
        if (versionAvailable)
            out = version;
        return versionAvailable;
    }
    void SetClipboardText(const QString& text) override { clipboard = text; }
    QStringList Targets() const {
        QStringList r;
        for (const auto& p : opened)
            r << p.first;
        return r;
    }
};

} // namespace wanolog::test
