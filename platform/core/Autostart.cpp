#include "platform/core/Autostart.h"

#include "util/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace wanolog {

namespace {

[[noreturn]] void WriteFailedP(const QString& sFile) {
    throw EFileError(QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(sFile)));
}

// Characters that make an Exec= argument need quotes.
bool IsReservedF(QChar c) {
    static const QString sReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return sReserved.contains(c);
}

} // namespace

QString AutostartFileF() {
    QString sConfig = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (sConfig.isEmpty() || !QDir::isAbsolutePath(sConfig))
        sConfig = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(sConfig + QStringLiteral("/autostart/wanolog.desktop"));
}

bool AutostartEnabledF() {
    return QFileInfo::exists(AutostartFileF());
}

QString DesktopExecArgF(const QString& sArg) {
    // First the argument rules: "%" is always doubled (it starts a field code), and a
    // quoted argument escapes ", `, $ and \ with a backslash.
    bool fQuote = sArg.isEmpty();
    for (QChar c : sArg)
        fQuote = fQuote || IsReservedF(c);
    QString sExec;
    if (fQuote)
        sExec += QLatin1Char('"');
    for (QChar c : sArg) {
        if (c == QLatin1Char('%'))
            sExec += QLatin1Char('%');
        else if (fQuote && QStringLiteral("\"`$\\").contains(c))
            sExec += QLatin1Char('\\');
        sExec += c;
    }
    if (fQuote)
        sExec += QLatin1Char('"');
    // Then the string rules of every value, which are undone first when the file is read.
    QString sValue;
    for (QChar c : sExec) {
        switch (c.unicode()) {
        case '\\': sValue += QStringLiteral("\\\\"); break;
        case '\n': sValue += QStringLiteral("\\n"); break;
        case '\t': sValue += QStringLiteral("\\t"); break;
        case '\r': sValue += QStringLiteral("\\r"); break;
        default: sValue += c;
        }
    }
    return sValue;
}

QByteArray AutostartEntryF(const QString& sExePath) {
    QString s = QStringLiteral("[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Wanolog\n"
                               "Comment=Watches the public IP address from the system tray\n");
    s += QStringLiteral("Exec=") + DesktopExecArgF(sExePath) + QLatin1Char('\n');
    s += QStringLiteral("Icon=wanolog\n"
                        "Terminal=false\n"
                        "StartupNotify=false\n");
    return s.toUtf8();
}

void AutostartEnableP(const QString& sExePath) {
    const QString sFile = AutostartFileF();
    // Desktops start the entry from anywhere: only an absolute path finds the program.
    if (!QDir::isAbsolutePath(sExePath))
        WriteFailedP(sFile);
    // A path with other control characters cannot be written into an entry at all.
    for (QChar c : sExePath)
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t') &&
            c != QLatin1Char('\r'))
            WriteFailedP(sFile);
    if (!QDir().mkpath(QFileInfo(sFile).absolutePath()))
        WriteFailedP(sFile);
    const QByteArray bytes = AutostartEntryF(sExePath);
    QSaveFile out(sFile);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        WriteFailedP(sFile);
}

void AutostartDisableP() {
    const QString sFile = AutostartFileF();
    QFile::remove(sFile);
    if (QFileInfo::exists(sFile) || QFileInfo(sFile).isSymLink())
        throw EFileError(
            QStringLiteral("Unable to remove %1").arg(QDir::toNativeSeparators(sFile)));
}

} // namespace wanolog
