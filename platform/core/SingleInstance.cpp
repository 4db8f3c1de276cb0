#include "platform/core/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace wanolog {

namespace {

constexpr char kAsk[] = "show\n";
constexpr char kAnswer[] = "ok\n";
// A request is one short line; more than this from one client is no request of ours.
constexpr qsizetype kRequestMax = 64;
// Clients served at once; more are turned away until one is done.
constexpr std::size_t kClientsMax = 8;

QString ErrnoTextF(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

qint64 NowMsF() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool SocketAddressF(const QString& path, sockaddr_un& addr) {
    const QByteArray p = QFile::encodeName(path);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (p.size() >= qsizetype(sizeof addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, p.constData(), std::size_t(p.size()));
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent) : QObject(parent) {
    const QString folder = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    // The runtime folder is the user's own, on a local file system that holds sockets;
    // without one the data folder serves.
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir) || !QFileInfo(dir).isDir()) {
        dir = folder;
        QDir().mkpath(dir);
    }
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    sLockPath = dir + QStringLiteral("/wanolog-") + key + QStringLiteral(".lock");
    sSocketPath = dir + QStringLiteral("/wanolog-") + key + QStringLiteral(".sock");

    // Close-on-exec: a program we start must not keep the lock past our end.
    iLockFd = ::open(QFile::encodeName(sLockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (iLockFd < 0) {
        sError = sLockPath + QStringLiteral(": ") + ErrnoTextF(errno);
        return;
    }
    if (::flock(iLockFd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(iLockFd);
        iLockFd = -1;
        if (err == EWOULDBLOCK) {
            eRole = TRole::Second;
        } else {
            sError = sLockPath + QStringLiteral(": ") + ErrnoTextF(err);
        }
        return;
    }
    eRole = TRole::First;
    // Our process id in the lock file, so a second start can say who holds it.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(iLockFd, 0) == 0) {
        [[maybe_unused]] const ssize_t n =
            ::pwrite(iLockFd, pid.constData(), size_t(pid.size()), 0);
    }

    // Listening at once, before the window is made: a start right after ours is answered
    // as soon as our event loop runs. A socket left by a crashed instance goes first (the
    // lock says nobody listens on it).
    sockaddr_un addr{};
    if (!SocketAddressF(sSocketPath, addr)) {
        sError = sSocketPath + QStringLiteral(": the path is too long for a socket");
        return;
    }
    ::unlink(addr.sun_path);
    iListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (iListenFd < 0 || ::bind(iListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(iListenFd, 8) != 0) {
        sError = sSocketPath + QStringLiteral(": ") + ErrnoTextF(errno);
        if (iListenFd >= 0)
            ::close(iListenFd);
        iListenFd = -1;
    }
}

SingleInstance::~SingleInstance() {
    for (const TClient& c : xClients) {
        delete c.xNotifier;
        ::close(c.fd);
    }
    delete xListen;
    if (iListenFd >= 0) {
        ::close(iListenFd);
        ::unlink(QFile::encodeName(sSocketPath).constData());
    }
    if (iLockFd >= 0)
        ::close(iLockFd); // drops the lock; the file stays for the next start
}

bool SingleInstance::AskShowF(int timeoutMs) {
    sockaddr_un addr{};
    if (eRole != TRole::Second || !SocketAddressF(sSocketPath, addr))
        return false;
    const qint64 deadline = NowMsF() + timeoutMs;
    // The first start may be between taking the lock and listening: try again for a while.
    int fd = -1;
    while (true) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            break;
        ::close(fd);
        fd = -1;
        if (NowMsF() >= deadline)
            return false;
        ::usleep(50 * 1000);
    }
    bool answered = false;
    if (::send(fd, kAsk, sizeof kAsk - 1, MSG_NOSIGNAL) == qsizetype(sizeof kAsk - 1)) {
        QByteArray got;
        while (!answered) {
            const qint64 left = deadline - NowMsF();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, int(left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            char buf[16];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, n);
            answered = got.startsWith(kAnswer);
            if (got.size() >= qsizetype(sizeof kAnswer - 1) && !answered)
                break;
        }
    }
    ::close(fd);
    return answered;
}

qint64 SingleInstance::HolderPid() const {
    QFile f(sLockPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = f.read(32).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

int SingleInstance::SecondStartExitF(int timeoutMs) {
    switch (eRole) {
    case TRole::First:
        if (!sError.isEmpty())
            std::fprintf(stderr, "wanolog: a second start cannot reach this one: %s\n",
                         qPrintable(sError));
        return -1;
    case TRole::Alone:
        std::fprintf(stderr, "wanolog: running without a guard against a second start: %s\n",
                     qPrintable(sError));
        return -1;
    case TRole::Second:
        break;
    }
    if (AskShowF(timeoutMs))
        return 0;
    std::fprintf(stderr, "wanolog: already running for this data folder, but it did not answer (%s)\n",
                 qPrintable(sSocketPath));
    return 1;
}

void SingleInstance::ListenP() {
    if (iListenFd < 0 || xListen)
        return;
    xListen = new QSocketNotifier(iListenFd, QSocketNotifier::Read, this);
    connect(xListen, &QSocketNotifier::activated, this, [this] { AcceptP(); });
}

void SingleInstance::AcceptP() {
    while (true) {
        const int fd = ::accept4(iListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN: all taken; anything else: the next one may do better
        if (xClients.size() >= kClientsMax) {
            ::close(fd);
            continue;
        }
        auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(n, &QSocketNotifier::activated, this, [this, fd] { ReadP(fd); });
        xClients.push_back({fd, n, {}});
    }
}

void SingleInstance::ReadP(int fd) {
    auto it = std::find_if(xClients.begin(), xClients.end(),
                           [fd](const TClient& c) { return c.fd == fd; });
    if (it == xClients.end())
        return;
    char buf[kRequestMax];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        DropP(fd);
        return;
    }
    it->buffer.append(buf, n);
    const qsizetype eol = it->buffer.indexOf('\n');
    if (eol < 0) {
        if (it->buffer.size() > kRequestMax)
            DropP(fd);
        return;
    }
    const bool show = it->buffer.left(eol + 1) == kAsk;
    if (show)
        (void)::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    DropP(fd);
    if (show)
        emit ShowRequested();
}

void SingleInstance::DropP(int fd) {
    auto it = std::find_if(xClients.begin(), xClients.end(),
                           [fd](const TClient& c) { return c.fd == fd; });
    if (it == xClients.end())
        return;
    it->xNotifier->setEnabled(false);
    it->xNotifier->deleteLater();
    ::close(it->fd);
    xClients.erase(it);
}

} // namespace wanolog
