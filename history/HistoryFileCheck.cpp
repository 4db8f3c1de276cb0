#include "history/HistoryFileCheck.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wanolog {

namespace {

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

QString HistoryWriteProblem(const QString& fileName) {
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return ErrnoText(EISDIR);
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("Not a regular file");
        // Opened as an append opens it (read and write), without creating or changing it.
        const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return ErrnoText(errno);
        ::close(fd);
        return {};
    }
    if (errno != ENOENT)
        return ErrnoText(errno);
    // Not there: the first record makes it, in the folder the name leads to (for a symbolic
    // link to nothing, the folder of what it points to).
    QString made = fileName;
    QString link;
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        made = QFileInfo(fileName).symLinkTarget();
        link = QStringLiteral(" (a symbolic link to ") + made + QLatin1Char(')');
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(made).absolutePath());
    if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return ErrnoText(errno) + link;
    return {};
}

} // namespace wanolog
