#include "platform/core/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace wanolog {

namespace {

constexpr char kAsk[] = "show\n";
constexpr char kAnswer[] = "ok\n";
constexpr char kAskStatus[] = "status\n";
// A status answer is one line; more than this is no answer of ours.
constexpr qsizetype kStatusMax = 64 * 1024;
// A request is one short line; more than this from one client is no request of ours.
constexpr qsizetype kRequestMax = 64;
// Clients served at once; a newer one takes the place of the oldest, so connections that
// only stay open never keep a real request out.
constexpr std::size_t kClientsMax = 8;
// How long one client may take to send its request; a real one sends it at once.
constexpr qint64 kClientMs = 2000;
// A lock that is taken is tried again for a fifth of a second.
constexpr int kLockAttempts = 5;
constexpr useconds_t kLockRetryUs = 50000;

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

qint64 NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool SocketAddress(const QString& path, sockaddr_un& addr) {
    const QByteArray p = QFile::encodeName(path);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (p.size() >= qsizetype(sizeof addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, p.constData(), std::size_t(p.size()));
    return true;
}

// A folder for the lock and the socket only when nobody else can put files there: our
// own, written by nobody else. Anyone who may write into it could make our lock and
// socket before us, and a start would ask them instead.
bool PrivateFolder(const QString& dir) {
    struct stat st {};
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir) ||
        ::stat(QFile::encodeName(dir).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::vector<SingleInstance::Place> SingleInstance::Places(const QString& dataFolder) {
    const QString folder = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    const auto in = [&key](const QString& dir) {
        const QString base = dir + QStringLiteral("/wanolog-") + key;
        return Place{base + QStringLiteral(".lock"), base + QStringLiteral(".sock")};
    };
    std::vector<Place> places;
    // The runtime folder is the user's own, on a local file system that holds sockets;
    // without one, or when it is not private, the data folder serves.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (PrivateFolder(runtime) && QDir::cleanPath(runtime) != folder)
        places.push_back(in(runtime));
    places.push_back(in(folder));
    return places;
}

SingleInstance::Holder SingleInstance::FindHolder(const Place& place) {
    Holder holder;
    holder.place = place;
    const QByteArray path = QFile::encodeName(place.lockPath);
    const int fd =
        ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        if (errno == EACCES && ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            holder.kind = Holder::Kind::Unreadable;
            holder.owner = st.st_uid;
        }
        return holder;
    }
    // A shared lock is refused while a watcher holds its exclusive one; taken, it goes with
    // the descriptor at once (a start meeting it waits it out).
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK) {
        holder.kind = Holder::Kind::Held;
        holder.owner = st.st_uid;
        char buf[32];
        const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
        bool ok = false;
        const qint64 pid = n > 0 ? QByteArray(buf, n).trimmed().toLongLong(&ok) : 0;
        holder.pid = ok && pid > 0 ? pid : 0;
    }
    ::close(fd);
    return holder;
}

QString SingleInstance::UserName(unsigned uid) {
    passwd pw{};
    passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(uid_t(uid), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_name)
        return QString::fromLocal8Bit(pw.pw_name);
    return QString::number(uid);
}

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent) : QObject(parent) {
    const std::vector<Place> places = Places(dataFolder);
    // Where this start keeps its lock.
    lockPath = places.front().lockPath;
    socketPath = places.front().socketPath;
    if (places.size() == 1)
        QDir().mkpath(QFileInfo(lockPath).path());
    if (MeetFolderWatcher(places) || !TakeLock())
        return;
    role = InstanceRole::First;
    WritePid();
    // Listening at once, before the window is made: a start right after ours is answered
    // as soon as our event loop runs.
    OpenSocket();
}

bool SingleInstance::MeetFolderWatcher(const std::vector<Place>& places) {
    // A watcher that keeps its lock in the data folder, another user's too, is the folder's
    // watcher; our own one there is met by TakeLock.
    const Place& shared = places.back();
    const Holder there = FindHolder(shared);
    if (there.kind != Holder::Kind::Held || (places.size() == 1 && there.owner == ::geteuid()))
        return false;
    role = InstanceRole::Second;
    lockPath = shared.lockPath;
    socketPath = shared.socketPath;
    holderUid = there.owner;
    return true;
}

bool SingleInstance::TakeLock() {
    // Close-on-exec: a program we start must not keep the lock past our end.
    lockFd = ::open(QFile::encodeName(lockPath).constData(),
                    O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        errorText = lockPath + QStringLiteral(": ") + ErrnoText(errno);
        return false;
    }
    // A lock of another user's making is no lock of ours: whoever holds it is not us.
    struct stat lockStat {};
    if (::fstat(lockFd, &lockStat) != 0 || lockStat.st_uid != ::geteuid()) {
        ::close(lockFd);
        lockFd = -1;
        errorText = lockPath + QStringLiteral(": the file belongs to another user");
        return false;
    }
    // `wanologd --status` (FindHolder) tries the lock for a moment: a start that meets
    // such a moment waits it out instead of being turned away.
    int locked = -1;
    int err = 0;
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (attempt > 0)
            ::usleep(kLockRetryUs);
        locked = ::flock(lockFd, LOCK_EX | LOCK_NB);
        err = errno;
        if (locked == 0 || err != EWOULDBLOCK)
            break;
    }
    if (locked == 0)
        return true;
    ::close(lockFd);
    lockFd = -1;
    if (err == EWOULDBLOCK) {
        role = InstanceRole::Second;
        holderUid = ::geteuid();
    } else {
        errorText = lockPath + QStringLiteral(": ") + ErrnoText(err);
    }
    return false;
}

void SingleInstance::WritePid() {
    // Our process id in the lock file, so a second start can say who holds it.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(lockFd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(lockFd, pid.constData(), size_t(pid.size()), 0);
    }
}

void SingleInstance::OpenSocket() {
    // A socket left by a crashed instance goes first (the lock says nobody listens on it).
    sockaddr_un addr{};
    if (!SocketAddress(socketPath, addr)) {
        errorText = socketPath + QStringLiteral(": the path is too long for a socket");
        return;
    }
    ::unlink(addr.sun_path);
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The socket file is born 0600 whatever the umask: only we may connect. Nothing else
    // runs yet, so the umask is ours for the moment.
    const mode_t oldMask = ::umask(0177);
    const bool bound =
        listenFd >= 0 && ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int bindErr = errno;
    ::umask(oldMask);
    errno = bindErr;
    if (!bound || ::listen(listenFd, 8) != 0) {
        errorText = socketPath + QStringLiteral(": ") + ErrnoText(errno);
        if (listenFd >= 0)
            ::close(listenFd);
        listenFd = -1;
    }
}

SingleInstance::~SingleInstance() {
    for (const Client& c : clients) {
        delete c.notifier;
        ::close(c.fd);
    }
    delete listenNotifier;
    if (listenFd >= 0) {
        ::close(listenFd);
        ::unlink(QFile::encodeName(socketPath).constData());
    }
    if (lockFd >= 0)
        ::close(lockFd); // drops the lock; the file stays for the next start
}

bool SingleInstance::AskShow(int timeoutMs) {
    return Ask(kAsk, timeoutMs) == QByteArray(kAnswer).trimmed();
}

QByteArray SingleInstance::AskStatus(int timeoutMs) {
    return Ask(kAskStatus, timeoutMs);
}

QByteArray SingleInstance::Ask(const char* request, int timeoutMs) {
    if (role != InstanceRole::Second)
        return {};
    return AskAt(socketPath, request, timeoutMs, true, nullptr);
}

QByteArray SingleInstance::AskStatusAt(const QString& socketPath, int timeoutMs, bool waitForListen,
                                       bool* connected) {
    return AskAt(socketPath, kAskStatus, timeoutMs, waitForListen, connected);
}

QByteArray SingleInstance::AskAt(const QString& socketPath, const char* request, int timeoutMs,
                                 bool waitForListen, bool* connected) {
    if (connected)
        *connected = false;
    sockaddr_un addr{};
    if (!SocketAddress(socketPath, addr))
        return {};
    const qint64 deadline = NowMs() + timeoutMs;
    // The first start may be between taking the lock and listening: try again for a while.
    // A socket we may not use (another user's) is not tried again.
    int fd = -1;
    while (true) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return {};
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            break;
        const int err = errno;
        ::close(fd);
        fd = -1;
        if (!waitForListen || (err != ENOENT && err != ECONNREFUSED && err != EAGAIN) ||
            NowMs() >= deadline)
            return {};
        ::usleep(50 * 1000);
    }
    if (connected)
        *connected = true;
    // The answer is one line.
    QByteArray got;
    const std::size_t size = std::strlen(request);
    if (::send(fd, request, size, MSG_NOSIGNAL) == qsizetype(size)) {
        while (!got.contains('\n') && got.size() < kStatusMax) {
            const qint64 left = deadline - NowMs();
            if (left <= 0)
                break;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, int(left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, n);
        }
    }
    ::close(fd);
    const qsizetype eol = got.indexOf('\n');
    return eol < 0 ? QByteArray() : got.left(eol);
}

qint64 SingleInstance::HolderPid() const {
    QFile f(lockPath);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = f.read(32).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

int SingleInstance::SecondStartExit(int timeoutMs) {
    switch (role) {
    case InstanceRole::First:
        if (!errorText.isEmpty())
            std::fprintf(stderr, "wanolog: a second start cannot reach this one: %s\n",
                         qPrintable(errorText));
        return -1;
    case InstanceRole::Alone:
        std::fprintf(stderr, "wanolog: running without a guard against a second start: %s\n",
                     qPrintable(errorText));
        return -1;
    case InstanceRole::Second:
        break;
    }
    if (AskShow(timeoutMs))
        return 0;
    std::fprintf(stderr,
                 "wanolog: already running for this data folder, but it did not answer (%s)\n",
                 qPrintable(socketPath));
    return 1;
}

void SingleInstance::Listen() {
    if (listenFd < 0 || listenNotifier)
        return;
    listenNotifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, this);
    connect(listenNotifier, &QSocketNotifier::activated, this, [this] { Accept(); });
}

void SingleInstance::Accept() {
    while (true) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN: all taken; anything else: the next one may do better
        if (clients.size() >= kClientsMax)
            Drop(clients.front().fd);
        auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(n, &QSocketNotifier::activated, this, [this, fd] { Read(fd); });
        clients.push_back({fd, n, {}, NowMs() + kClientMs});
        ArmExpiry();
        // A real request is usually there already: served before a newer client could
        // take its place.
        Read(fd);
    }
}

void SingleInstance::ArmExpiry() {
    if (clients.empty()) {
        if (expiry)
            expiry->stop();
        return;
    }
    if (!expiry) {
        expiry = new QTimer(this);
        expiry->setSingleShot(true);
        connect(expiry, &QTimer::timeout, this, [this] { DropExpired(); });
    }
    qint64 first = clients.front().deadline;
    for (const Client& c : clients)
        first = std::min(first, c.deadline);
    expiry->start(int(std::clamp<qint64>(first - NowMs(), 0, kClientMs)));
}

void SingleInstance::DropExpired() {
    const qint64 now = NowMs();
    std::vector<int> late;
    for (const Client& c : clients)
        if (c.deadline <= now)
            late.push_back(c.fd);
    for (const int fd : late)
        Drop(fd);
    ArmExpiry();
}

void SingleInstance::Read(int fd) {
    auto it =
        std::find_if(clients.begin(), clients.end(), [fd](const Client& c) { return c.fd == fd; });
    if (it == clients.end())
        return;
    char buf[kRequestMax];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        Drop(fd);
        return;
    }
    it->buffer.append(buf, n);
    const qsizetype eol = it->buffer.indexOf('\n');
    if (eol < 0) {
        if (it->buffer.size() > kRequestMax)
            Drop(fd);
        return;
    }
    const QByteArray request = it->buffer.left(eol + 1);
    // Only a program with a window to show says it will.
    const bool show = request == kAsk &&
                      isSignalConnected(QMetaMethod::fromSignal(&SingleInstance::ShowRequested));
    if (show) {
        (void)::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else if (request == kAskStatus && StatusLine) {
        const QByteArray line = StatusLine().left(kStatusMax - 1) + '\n';
        (void)::send(fd, line.constData(), std::size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    Drop(fd);
    if (show)
        emit ShowRequested();
}

void SingleInstance::Drop(int fd) {
    auto it =
        std::find_if(clients.begin(), clients.end(), [fd](const Client& c) { return c.fd == fd; });
    if (it == clients.end())
        return;
    it->notifier->setEnabled(false);
    it->notifier->deleteLater();
    ::close(it->fd);
    clients.erase(it);
    if (clients.empty() && expiry)
        expiry->stop();
}

} // namespace wanolog
