#pragma once
// A file of a given size that is a hole up to its last bytes, and the count of bytes this
// process has read: together they show that a loader reads only the end of a huge file.
// Header-only, so bench/ can use it without the test library.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace wanolog::test {

// Writes `tail` at the very end of a file of exactly `size` bytes (created or truncated);
// everything before it is a hole. A tail longer than `size` keeps only its last bytes.
inline bool MakeSparseFileF(const QString& path, qint64 size, QByteArray tail) {
    if (tail.size() > size)
        tail = tail.right(size);
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const off_t at = off_t(size - tail.size());
    const bool ok = ::ftruncate(fd, at) == 0 &&
                    ::pwrite(fd, tail.constData(), size_t(tail.size()), at) == tail.size();
    return ::close(fd) == 0 && ok;
}

// Bytes this process has read through system calls so far (-1 when the kernel does not say).
inline qint64 BytesReadByProcessF() {
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    buf[n] = 0;
    const char* p = std::strstr(buf, "rchar:");
    return p ? std::atoll(p + 6) : -1;
}

} // namespace wanolog::test
