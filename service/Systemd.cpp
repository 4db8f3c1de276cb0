#include "service/Systemd.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace wanolog::systemd {

namespace {

const char* const csJournalSocket = "/run/systemd/journal/socket";

// One unbound datagram socket for every datagram, opened on first need and kept.
int DatagramSocket() {
    static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

// The address of a socket named as systemd names them: a path, or '@' and a name in the
// abstract namespace. False for anything else, or a name too long for an address.
bool SocketAddress(const char* name, sockaddr_un& address, socklen_t& length) {
    address = {};
    address.sun_family = AF_UNIX;
    const size_t size = std::strlen(name);
    if (size < 2 || (name[0] != '/' && name[0] != '@') || size >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name, size);
    if (name[0] == '@')
        address.sun_path[0] = '\0'; // the abstract name is the bytes after it, no end mark
    length = socklen_t(offsetof(sockaddr_un, sun_path) + size);
    return true;
}

bool SendTo(const char* name, const void* data, size_t size, int& error) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!SocketAddress(name, address, length)) {
        error = EAFNOSUPPORT;
        return false;
    }
    const int fd = DatagramSocket();
    if (fd < 0) {
        error = errno;
        return false;
    }
    ssize_t sent;
    do
        sent = ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                        length);
    while (sent < 0 && errno == EINTR);
    error = sent < 0 ? errno : 0;
    return sent >= 0;
}

// An entry too large for a datagram: written to a memory file, sealed so that the journal
// may map it as it stands, and the file passed along an empty datagram.
bool SendAsMemoryFile(const char* path, const QByteArray& entry) {
    const int file = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0)
        return false;
    bool ok = true;
    for (qsizetype done = 0; ok && done < entry.size();) {
        const ssize_t n = ::write(file, entry.constData() + done, size_t(entry.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            ok = false;
    }
    ok = ok && ::fcntl(file, F_ADD_SEALS,
                       F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    sockaddr_un address;
    socklen_t length = 0;
    ok = ok && SocketAddress(path, address, length) && DatagramSocket() >= 0;
    if (ok) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = length;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &file, sizeof(int));
        ssize_t sent;
        do
            sent = ::sendmsg(DatagramSocket(), &message, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        ok = sent >= 0;
    }
    ::close(file);
    return ok;
}

// Whether systemd listens on a notify socket.
const char* NotifySocket() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket && *socket ? socket : nullptr;
}

bool ParseUnsigned(const char* text, unsigned long long& value) {
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

} // namespace

void Notify(const QByteArray& state) {
    int error = 0;
    if (const char* socket = NotifySocket())
        SendTo(socket, state.constData(), size_t(state.size()), error);
}

bool WatchdogUsec(uint64_t& usec) {
    usec = 0;
    // Without a socket to ping there is no watchdog to feed.
    if (!NotifySocket())
        return false;
    unsigned long long time = 0;
    if (!ParseUnsigned(std::getenv("WATCHDOG_USEC"), time) || time == 0)
        return false;
    // The watchdog may be meant for another process of the service (the one systemd
    // started, where this one was started by it).
    if (const char* pidText = std::getenv("WATCHDOG_PID")) {
        unsigned long long pid = 0;
        if (!ParseUnsigned(pidText, pid) || pid == 0 || pid != (unsigned long long)::getpid())
            return false;
    }
    usec = time;
    return true;
}

QByteArray JournalEntry(const iovec* items, int count) {
    QByteArray entry;
    for (int i = 0; i < count; ++i) {
        const char* data = static_cast<const char*>(items[i].iov_base);
        const size_t size = items[i].iov_len;
        const char* equals = static_cast<const char*>(std::memchr(data, '=', size));
        const char* value = equals ? equals + 1 : data + size;
        const size_t valueSize = size_t(data + size - value);
        if (!equals || !std::memchr(value, '\n', valueSize)) {
            entry.append(data, qsizetype(size));
        } else {
            // NAME, newline, the value's length in 64 bits little endian, the value.
            entry.append(data, qsizetype(equals - data));
            entry.append('\n');
            uint64_t length = valueSize;
            for (int byte = 0; byte < 8; ++byte, length >>= 8)
                entry.append(char(length & 0xff));
            entry.append(value, qsizetype(valueSize));
        }
        entry.append('\n');
    }
    return entry;
}

bool SendJournalEntry(const char* path, const QByteArray& entry) {
    int error = 0;
    if (SendTo(path, entry.constData(), size_t(entry.size()), error))
        return true;
    // Larger than the socket takes in one datagram.
    return (error == EMSGSIZE || error == ENOBUFS) && SendAsMemoryFile(path, entry);
}

bool JournalSend(const iovec* items, int count) {
    return SendJournalEntry(csJournalSocket, JournalEntry(items, count));
}

} // namespace wanolog::systemd
