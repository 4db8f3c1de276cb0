#include "platform/core/Autostart.h"

#include "util/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace wanolog {

namespace {

[[noreturn]] void WriteFailed(const QString& file) {
    throw EFileError(QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(file)));
}

// Characters that make an Exec= argument need quotes.
bool IsReserved(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

} // namespace

QString AutostartFile() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/autostart/wanolog.desktop"));
}

bool AutostartEnabled() {
    return QFileInfo::exists(AutostartFile());
}

QString DesktopExecArg(const QString& arg) {
    // First the argument rules: "%" is always doubled (it starts a field code), and a
    // quoted argument escapes ", `, $ and \ with a backslash.
    bool quote = arg.isEmpty();
    for (QChar c : arg)
        quote = quote || IsReserved(c);
    QString exec;
    if (quote)
        exec += QLatin1Char('"');
    for (QChar c : arg) {
        if (c == QLatin1Char('%'))
            exec += QLatin1Char('%');
        else if (quote && QStringLiteral("\"`$\\").contains(c))
            exec += QLatin1Char('\\');
        exec += c;
    }
    if (quote)
        exec += QLatin1Char('"');
    // Then the string rules of every value, which are undone first when the file is read.
    QString value;
    for (QChar c : exec) {
        switch (c.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += c;
        }
    }
    return value;
}

QByteArray AutostartEntry(const QString& exePath) {
    QString s = QStringLiteral("[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Wanolog\n"
                               "Comment=Watches the public IP address from the system tray\n");
    s += QStringLiteral("Exec=") + DesktopExecArg(exePath) + QLatin1Char('\n');
    s += QStringLiteral("Icon=wanolog\n"
                        "Terminal=false\n"
                        "StartupNotify=false\n");
    return s.toUtf8();
}

void EnableAutostart(const QString& exePath) {
    const QString file = AutostartFile();
    // Desktops start the entry from anywhere: only an absolute path finds the program.
    if (!QDir::isAbsolutePath(exePath))
        WriteFailed(file);
    // A path with other control characters cannot be written into an entry at all.
    for (QChar c : exePath)
        if (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t') &&
            c != QLatin1Char('\r'))
            WriteFailed(file);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        WriteFailed(file);
    const QByteArray bytes = AutostartEntry(exePath);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        WriteFailed(file);
}

void DisableAutostart() {
    const QString file = AutostartFile();
    QFile::remove(file);
    if (QFileInfo::exists(file) || QFileInfo(file).isSymLink())
        throw EFileError(QStringLiteral("Unable to remove %1").arg(QDir::toNativeSeparators(file)));
}

} // namespace wanolog
