#include "platform/core/DataFolder.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace wanolog {

QString DocumentsFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

QString DataFolder(const QString& documentsFolder, const QString& exeFileName) {
    QString exeBase = QFileInfo(exeFileName).completeBaseName();
    if (exeBase.isEmpty())
        exeBase = QStringLiteral("wanolog");
    return documentsFolder + QLatin1Char('/') + exeBase + QLatin1Char('/');
}

QString ExeFileName() {
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).fileName();
}

} // namespace wanolog
