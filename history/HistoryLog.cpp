#include "history/HistoryLog.h"

#include "util/Checked.h"
#include "util/Errors.h"
#include "util/FolderSync.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace wanolog {

namespace {

QString SysErrorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

[[noreturn]] void Fail(const char* what, const QString& fileName, const QString& reason) {
    throw EFileError(
        QStringLiteral("Cannot %1 history file %2: %3").arg(QLatin1String(what), fileName, reason));
}

[[noreturn]] void FailErrno(const char* what, const QString& fileName, int err) {
    Fail(what, fileName, SysErrorText(err));
}

// Closes on the error paths; the success paths close themselves to see the result.
class TFd {
public:
    explicit TFd(int fd) : iFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
        if (iFd >= 0)
            ::close(iFd);
    }
    int Get() const { return iFd; }
    int Release() { return std::exchange(iFd, -1); }
    // The result of close(); EINTR still closes the descriptor on Linux, so it counts as done.
    int Close() {
        const int fd = iFd;
        iFd = -1;
        if (::close(fd) == 0 || errno == EINTR)
            return 0;
        return errno;
    }

private:
    int iFd;
};

int Open(const QByteArray& path, int flags, mode_t mode = 0) {
    int fd;
    do
        fd = ::open(path.constData(), flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Only a regular file (or a symlink to one) is the log. A FIFO in its place would swallow
// the records and a device is not ours to write to; neither is ever opened. Why a file is
// not the log, or nothing.
QString NotTheLog(const struct stat& st) {
    if (S_ISDIR(st.st_mode))
        return SysErrorText(EISDIR);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("Not a regular file");
    return {};
}

// Opens the log, looking again at what was opened in case the name changed hands in
// between. Non-blocking all the same, so such a file can never hang the program.
int OpenRegular(const char* what, const QString& fileName, int flags, mode_t mode = 0) {
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st;
    const auto check = [&] {
        if (const QString why = NotTheLog(st); !why.isEmpty())
            Fail(what, fileName, why);
    };
    if (::stat(path.constData(), &st) == 0)
        check();
    const int fd = Open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return fd;
    TFd guard(fd);
    if (::fstat(fd, &st) != 0)
        FailErrno(what, fileName, errno);
    check();
    return guard.Release();
}

// Non-blocking: a file that someone else holds makes the access fail at once instead of
// freezing the user interface. A file system that has no locks at all (NFS without a lock
// daemon, some FUSE mounts) is used without one rather than never at all; errno is kept for
// the caller on a real failure.
bool Lock(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
}

// Up to count bytes from pos; fewer when the file ends first.
QByteArray ReadAt(int fd, qint64 pos, qint64 count, const QString& fileName) {
    QByteArray buf(CheckedCast<qsizetype>(count), Qt::Uninitialized);
    qint64 got = 0;
    while (got < count) {
        const ssize_t n =
            ::pread(fd, buf.data() + got, size_t(count - got), off_t(CheckedAdd(pos, got)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FailErrno("read", fileName, errno);
        }
        if (n == 0)
            break;
        got += n;
    }
    buf.truncate(qsizetype(got));
    return buf;
}

} // namespace

QString HistoryWriteProblem(const QString& fileName) {
    const QByteArray path = QFile::encodeName(fileName);
    struct stat st {};
    if (::stat(path.constData(), &st) == 0) {
        if (QString why = NotTheLog(st); !why.isEmpty())
            return why;
        // Opened as an append opens it (read and write), without creating or changing it.
        const int fd = Open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return SysErrorText(errno);
        ::close(fd);
        return {};
    }
    if (errno != ENOENT)
        return SysErrorText(errno);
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
        return SysErrorText(errno) + link;
    return {};
}

void AppendToHistoryLog(const QString& fileName, const QString& line) {
    QByteArray bytes = (line + QStringLiteral("\r\n")).toLocal8Bit();
    // Read access is for the last byte of the file (see below).
    TFd fd(OpenRegular("write", fileName, O_RDWR | O_CREAT | O_APPEND, 0644));
    if (fd.Get() < 0)
        FailErrno("write", fileName, errno);
    if (!Lock(fd.Get()))
        FailErrno("write", fileName, errno);
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
        FailErrno("write", fileName, errno);
    const off_t size = st.st_size;
    // A record always starts a line of its own: after an unterminated last line (a crash of
    // another writer, bytes added by hand) it would otherwise be glued onto it for good.
    if (size > 0) {
        const QByteArray last = ReadAt(fd.Get(), size - 1, 1, fileName);
        if (last == "\r")
            bytes.prepend('\n');
        else if (last != "\n")
            bytes.prepend("\r\n");
    }
    // A write that fails part-way (disk full, a file size limit) is undone, so no piece of a
    // line is left for the next record to be glued onto.
    const auto failP = [&](int err) {
        while (::ftruncate(fd.Get(), size) != 0 && errno == EINTR) {
        }
        FailErrno("write", fileName, err);
    };
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.Get(), p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failP(errno);
        }
        if (n == 0)
            failP(EIO);
        p += n;
        left -= n;
    }
    // On the disk before the caller goes on: the settings saved next must never outlive
    // the record at a power cut (the change would then never be recorded). A new file's
    // name is in its folder. A file system that cannot sync counts as done.
    if (::fdatasync(fd.Get()) != 0 && errno != EINVAL)
        failP(errno);
    if (size == 0)
        if (const int err = SyncFolderOf(fileName))
            FailErrno("write", fileName, err);
    // The lock goes with the descriptor.
    if (const int err = fd.Close())
        FailErrno("write", fileName, err);
}

QStringList LoadHistoryTail(const QString& fileName) {
    TFd fd(OpenRegular("read", fileName, O_RDONLY));
    if (fd.Get() < 0) {
        // No log yet: nothing to show.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        FailErrno("read", fileName, errno);
    }
    if (!Lock(fd.Get()))
        FailErrno("read", fileName, errno);
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0)
        FailErrno("read", fileName, errno);

    const qint64 size = st.st_size;
    QByteArray bytes;
    if (size < kHistoryTailWindow) {
        bytes = ReadAt(fd.Get(), 0, size, fileName);
    } else {
        // The window's first line is dropped whether it was cut or whole; with CR LF
        // line ends the text then starts with the LF, an empty oldest line.
        const QByteArray window =
            ReadAt(fd.Get(), CheckedSub(size, kHistoryTailWindow), kHistoryTailWindow, fileName);
        qsizetype i = 0;
        while (i < window.size() && window[i] != '\r' && window[i] != '\n')
            ++i;
        if (i < window.size())
            bytes = window.mid(i + 1);
    }
    if (const int err = fd.Close())
        FailErrno("read", fileName, err);
    return SplitLines(QString::fromLocal8Bit(bytes));
}

void ReverseStrings(const QStringList& source, QStringList& dest) {
    const QStringList src = source; // source and dest may be the same list
    dest.clear();
    dest.reserve(src.size());
    for (qsizetype i = src.size() - 1; i >= 0; --i)
        dest.append(src[i]);
}

QStringList SplitLines(const QString& text) {
    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
            ++i;
            continue;
        }
        lines.append(text.mid(start, i - start));
        if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = ++i;
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

} // namespace wanolog
